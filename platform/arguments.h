#pragma once
// The program's command line as the program reads it: UTF-8 words, the program's name first.

#include <string>
#include <vector>

namespace plixa {

// argc and argv as main() got them. On POSIX the words are argv's bytes unchanged (names are
// bytes there). On Windows argv holds the ANSI code page's copy, in which a letter outside that
// page is already lost, so the words come from the system's wide command line instead.
std::vector<std::string> utf8Arguments(int argc, char** argv);

}  // namespace plixa
