#pragma once
// Names the calling thread for debuggers and system tools (top -H, Process Explorer).

namespace plixa {

// At most 15 characters are kept on Linux. Does nothing where the system cannot name threads.
void nameThisThread(const char* name);

}  // namespace plixa
