#pragma once
// Program and test entry into the Qt toolkit. Qt-free so that app/main.cpp stays so.

#include <string>

namespace plixa {

// Creates the application object, sets LC_NUMERIC to "C" again (printf numbers on the wire and
// in files never get commas), and installs the Qt toolkit and UiBridge. False, with a one-line
// reason in error, when no display can be opened.
bool startToolkit(int& argc, char** argv, std::string& error);

// Uninstalls both and destroys every window and the application object.
void stopToolkit();

}  // namespace plixa
