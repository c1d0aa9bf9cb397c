// cedev boot and cedev run: the device's run with its options, the report
// of the programs it started, and the run's status judged from what the
// device shows (tools/cedev/RunOutcome.h); a refused command line names
// what is wrong and ends with 2.
#pragma once

namespace cedev {

// cedev boot [OPTIONS] DIR, cedev run [OPTIONS] DIR [OPTIONS] [PROGRAM
// [COMMAND-LINE]]: argv[1] is "boot" or "run".
int CmdBootOrRun(int argc, char** argv);

}  // namespace cedev
