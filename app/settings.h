#pragma once
// setup.txt: the hardware configuration between runs.

#include <string>

namespace plixa {

// The working directory when the settings were loaded; the save goes back there.
extern std::string startDirectory;

// Captures startDirectory, then fills InstrumentConfig from setup.txt in the working directory.
void loadSettings();
// Writes setup.txt in startDirectory (or the working directory when that is not usable).
void saveSettings();

}  // namespace plixa
