#pragma once
// The standard input, output and error of a program started with one of them closed.

namespace plixa {

// Opens each of the standard descriptors that is closed on the null device. Called first thing
// in main(), before anything else is opened: otherwise the next file or serial port opened would
// take the free number, and text meant for stdout or stderr would go to it (to an instrument).
void openClosedStandardStreams();

}  // namespace plixa
