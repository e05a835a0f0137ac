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
// is a symbolic link replaces the file it points to and the link stays; in a folder that every
// user may write and only owners may delete from (/tmp), only links of this user or of the
// folder's owner are followed, as the system does for its own opens. An existing file keeps its
// permission bits, and its owner and group where the user may give them; one the user may not
// write is refused. Temporary files of earlier saves of the same file by processes that no
// longer run are removed. False, with the old file untouched and no temporary file left, when
// anything fails: error (and errno) then holds the errno value, reason a sentence for the
// operator (the system's text, or why a link was not followed).
bool replaceFile(const std::string& path, std::string_view bytes, int* error = nullptr,
                 std::string* reason = nullptr);

}  // namespace plixa
