#pragma once
// The two ways the program touches the operator's files: reading a regular file, and replacing
// one so that a failed or interrupted save always leaves the previous file whole.

#include <functional>
#include <string>
#include <string_view>

namespace plixa {

// Hands the file's bytes to onChunk in order until the end or until onChunk returns false.
// False when the file cannot be opened or is not a regular file (a FIFO or a device would never
// end); nothing is handed over then.
bool readRegularFile(const std::string& path,
                     const std::function<bool(std::string_view chunk)>& onChunk);

// Writes bytes to a new file beside path, makes it durable and renames it over path. A path that
// is a symbolic link replaces the file it points to and the link stays. An existing file keeps
// its permission bits, and its owner and group where the user may give them; one the user may
// not write is refused. Temporary files of earlier saves of the same file by processes that no
// longer run are removed. False, with the old file untouched, no temporary file left and the
// errno value in error (when given), when anything fails.
bool replaceFile(const std::string& path, std::string_view bytes, int* error = nullptr);

}  // namespace plixa
