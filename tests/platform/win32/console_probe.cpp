// Starts from a console in code page 437, asks for UTF-8 output as plixa.com does, prints Ü and
// ends with the console's code page as its status, so that a test sees both the bytes (when the
// output is a pipe) and what the console was set to (when the output is the console).

#include <windows.h>

#include <cstdio>

#include "platform/console.h"

int main() {
    ::SetConsoleOutputCP(437);
    plixa::binaryStandardStreams();
    plixa::utf8ConsoleOutput();
    std::fputs("\xc3\x9c\n", stdout);
    std::fflush(stdout);
    return static_cast<int>(::GetConsoleOutputCP());
}
