#pragma once
// Program and test entry into the window toolkit: the Qt one on Linux, the Win32 one on Windows.
// Free of either system's headers, so that app/main.cpp does not care which one it starts.

#include <string>

namespace plixa {

// Installs the toolkit and UiBridge. Qt: creates the application object and sets LC_NUMERIC to
// "C" again (numbers on the wire and in files never get commas). Win32: makes the process
// DPI-aware (per monitor) where the manifest did not and loads the common controls. False, with
// a one-line reason in error, when no display can be opened or the controls cannot be loaded.
bool startToolkit(int& argc, char** argv, std::string& error);

// Once the message loop has ended nothing answers other threads' waits for the UI thread any
// more: this ends every such wait with its default answer and refuses new ones. Any thread.
void shutDownToolkit();

// Uninstalls both and destroys every window (and Qt's application object).
void stopToolkit();

// The window system's connection broke (its server went away): Qt then ends the process with
// exit() from inside its event loop. Always false on Windows.
bool displayConnectionLost();

}  // namespace plixa
