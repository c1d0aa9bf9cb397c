// The outcome of a `cedev run` or `cedev boot`, judged from what the device
// shows afterwards: the programs' ends, the UI script's steps, the message
// boxes of the screen log and the text reports the run wrote into the
// product's history folder. The device programs keep their own exit codes
// (the main program ends with 0 whatever its operation did); the run's
// status is this judgement:
//   0  nothing failed: every report the run wrote says succeeded (warnings
//      in it included), and a run that asked the main program for a backup
//      or restore wrote one;
//   1  the product reported a failure: a report says failed or cancelled
//      (or holds a result it never writes), a refusal box was shown (an
//      error icon, not answered Yes), the run's own program ended with an
//      exit code other than 0, or an asked-for operation wrote no report;
//   3  a program ended abnormally (not by a reset or the run), a UI-script
//      step failed or was not reached, or the run stopped at a limit (its
//      time limit, the reset guard, the start guard).
// (2, a refused command line, is the command's own.)
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cesim/boot.h"

namespace cedev {

// What the device holds before the run, to tell what the run added.
struct DeviceMarks {
  int64_t lastBoxId = 0;
  std::set<std::string> reports;  // contents of the reports there before
};
DeviceMarks MarkDevice();

struct RunFacts {
  const ce::BootReport* report = nullptr;
  // The run's program is the main program asked for a backup or restore.
  bool operationAsked = false;
  // Screen mode: the time limit is the planned end of the run.
  bool screen = false;
  // The failed steps and unused sections of the run's UI script.
  std::vector<std::string> scriptProblems;
};

struct RunVerdict {
  int status = 0;
  // The reasons, the status line, then each report the run wrote, oldest
  // first, the newest's result line last of all.
  std::vector<std::string> lines;
};
RunVerdict JudgeRun(const DeviceMarks& before, const RunFacts& facts);

// Whether a command line of program asks the main program for a backup or
// restore ("LocalBackup", "RemoteBackup", "LocalRestore", "RemoteRestore",
// "ScheduledBackup", "MerrowAutoBackup", with or without "/" or "-").
bool AsksForOperation(std::u16string_view program, std::u16string_view commandLine);

}  // namespace cedev
