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

// Writes bytes to a new file beside path, makes it durable and renames it over path. An existing
// file keeps its permission bits. False, with the old file untouched and no temporary file left,
// when anything fails.
bool replaceFile(const std::string& path, std::string_view bytes);

}  // namespace plixa
