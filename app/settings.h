#pragma once
// setup.txt: the hardware configuration between runs.

#include <string>

#include "platform/gui/ui_bridge.h"

namespace plixa {

// The working directory when the settings were loaded; the save goes back there.
extern std::string startDirectory;

// Captures startDirectory, then fills InstrumentConfig from setup.txt in the working directory.
void loadSettings();
// Writes setup.txt in startDirectory (or the working directory when that is not usable). When
// the save fails and failure is given, it receives the file and the reason ("/lab/setup.txt:
// Permission denied"); it is emptied when the save succeeds.
void saveSettings(std::string* failure = nullptr);
// Saves at the end of the program; a failure is told on stderr and, when the operator is there
// to read it (not on a termination signal), in a box owned by owner.
void saveSettingsAtExit(WindowHandle owner, bool operatorPresent);

}  // namespace plixa
