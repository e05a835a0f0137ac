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

enum class SettingsLock { held, busy, unavailable };
// Takes the advisory lock on .setup.txt.lock in the working directory for the life of the
// process, so that a second copy in the same folder cannot save over the first one's settings.
// busy when another process holds it; unavailable, with why, when it cannot be taken (a folder
// the user may not write, a read-only file system, a lock name that is a link).
SettingsLock lockSettingsFolder(std::string& why);

}  // namespace plixa
