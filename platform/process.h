#pragma once
// What the program sets up for its own process at start.

#include <string>

namespace plixa {

// A write past a file-size limit fails with its reason (EFBIG) instead of ending the process;
// nothing to do where the system has no such signal.
void failWritesPastFileSizeLimit();

// Sets a variable of the program's environment, for the children and for code that reads it.
bool setEnvironmentVariable(const std::string& name, const std::string& value);

}  // namespace plixa
