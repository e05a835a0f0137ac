#pragma once
// Folder and file calls the core makes, with names in UTF-8 (wide Win32 calls on Windows).
// Files the program writes go through platform/file_io.h.

#include <string>

namespace plixa {

// Makes the folder and the folders above it when missing; false with the system's reason.
bool makeFolders(const std::string& path, std::string& reason);
// Makes path the current folder; false with the system's reason.
bool changeFolder(const std::string& path, std::string& reason);
// The current folder; empty when the system cannot say.
std::string currentFolder();
// A new private folder in the system's temporary folder (or $XDG_RUNTIME_DIR on POSIX), its name
// starting with prefix; empty when none can be made.
std::string makeTemporaryFolder(const std::string& prefix);
// Removes the folder and everything in it; quiet about what cannot be removed.
void removeTree(const std::string& path);

}  // namespace plixa
