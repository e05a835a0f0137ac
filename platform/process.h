#pragma once
// What the program sets up for its own process at start.

namespace plixa {

// A write past a file-size limit fails with its reason (EFBIG) instead of ending the process;
// nothing to do where the system has no such signal.
void failWritesPastFileSizeLimit();

}  // namespace plixa
