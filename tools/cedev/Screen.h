// cedev's screen commands: screenshot, rotate and the live screen window
// (run --screen sets QUILMO_UI=screen for the programs it starts).
#pragma once

namespace cedev {

// cedev screenshot DIR FILE [--scale N]
int CmdScreenshot(int argc, char** argv);
// cedev rotate DIR
int CmdRotate(int argc, char** argv);
// cedev screen DIR [--scale N]
int CmdScreen(int argc, char** argv);

}  // namespace cedev
