#pragma once
// Program and test entry into the Win32 toolkit: the same two calls as the Qt toolkit's, so
// that the program's entry does not care which one it starts.

#include <string>

namespace plixa {

// Makes the process DPI-aware (per monitor) where the manifest did not, loads the common
// controls, and installs the Win32 toolkit and UiBridge. False, with a one-line reason, when the
// window classes cannot be registered.
bool startToolkit(int& argc, char** argv, std::string& error);

// Uninstalls both and destroys every window.
void stopToolkit();

}  // namespace plixa
