#pragma once
// The ways the program touches the operator's files: reading a regular file, replacing one so
// that a failed or interrupted save always leaves the previous file whole, and appending to one.
//
// Every file the program writes goes through replaceFile or openAppendFile, and only ever lands
// in a regular file: a device, a FIFO, a folder or a socket at the name is refused and left as it
// is (on Windows also the reserved device names, COM1.pmf or nul.svg, and \\.\ paths). Links are
// followed by one rule: in a folder that every user may write and only owners may delete from
// (/tmp), only links of this user or of the folder's owner are followed, as the system does for
// its own opens; elsewhere any link is. The path is resolved once and the file at the end of it
// opened without following a link again.

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace plixa {

// The sentences a refused target is told with.
inline constexpr char notRegularFileReason[] = "not a regular file";
inline constexpr char linkNotFollowedReason[] =
    "another user's link in a shared folder; it is not followed";

// Hands the file's bytes to onChunk in order until the end or until onChunk returns false.
// False when the file cannot be opened or is not a regular file (a FIFO or a device would never
// end); nothing is handed over then.
bool readRegularFile(const std::string& path,
                     const std::function<bool(std::string_view chunk)>& onChunk);

// Writes bytes to a new file beside path, makes it durable and renames it over path. A path that
// is a link replaces the file it points to and the link stays. A new file gets 0666 less the
// umask; an existing file keeps its permission bits, and its owner and group where the user may
// give them; one the user may not write is refused. Temporary files of earlier saves of the same
// file by processes that no longer run are removed. False, with the old file untouched and no
// temporary file left, when anything fails: error (and errno) then holds the errno value, reason
// a sentence for the operator (the system's text, or one of the sentences above).
bool replaceFile(const std::string& path, std::string_view bytes, int* error = nullptr,
                 std::string* reason = nullptr);

enum class AppendTarget {
    file,            // a regular file only
    fileOrTerminal,  // also a terminal (a log watched as it is written)
};

struct AppendedFile {
    std::FILE* file = nullptr;  // binary, not inherited by child processes; the caller closes it
    std::string path;           // where the links led: the name a rotation renames
    long long size = -1;        // bytes already there; -1 for a terminal
};

// Opens path for appending, made (0666 less the umask) when missing, never waiting on the
// target. False with errno set and the reason when it cannot be opened or is refused.
bool openAppendFile(const std::string& path, AppendTarget target, AppendedFile& opened,
                    std::string& reason);

// Renames the regular file `from` (a path openAppendFile gave) to `to`, replacing `to` only when
// it is missing or a regular file. False with the reason otherwise; nothing is renamed then.
bool rotateFile(const std::string& from, const std::string& to, std::string& reason);

}  // namespace plixa
