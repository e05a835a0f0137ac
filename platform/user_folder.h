#pragma once
// The user's own data folders, where the Start-menu entries and the desktop entry start the
// program, so that every user of a computer has a bench of their own.

#include <string>

namespace plixa {

// The folder `name` of PLIXA's data for the user who runs the program: %APPDATA%\PLIXA\name on
// Windows (the roaming application data folder), $XDG_DATA_HOME/plixa/name elsewhere
// (~/.local/share when XDG_DATA_HOME is unset or not an absolute path). The folder is not made
// here. Empty, with the reason, when the system names no such folder for the user.
std::string userDataFolder(const std::string& name, std::string& reason);

}  // namespace plixa
