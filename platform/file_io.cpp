#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace plixa {

namespace {

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool close() {
        if (fd_ < 0) {
            return true;
        }
        int result = ::close(fd_);
        fd_ = -1;
        return result == 0;
    }

  private:
    int fd_;
};

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A name beside the target that no other save of this process uses at the same time.
std::string tempPathFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    std::array<char, 48> suffix{};
    std::snprintf(suffix.data(), suffix.size(), ".%ld-%u.tmp", static_cast<long>(::getpid()),
                  counter.fetch_add(1));
    return path + suffix.data();
}

std::string folderOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether a link may be followed: not another user's link in a sticky folder that everyone may
// write (unless the folder is that user's), where it could aim the write at any file this user
// may write. The rule the kernel applies with fs.protected_symlinks.
bool mayFollow(const std::string& link, const struct stat& linkInfo) {
    struct stat folder {};
    if (::stat(folderOf(link).c_str(), &folder) != 0) {
        return false;
    }
    const bool shared = (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    return !shared || linkInfo.st_uid == ::geteuid() || linkInfo.st_uid == folder.st_uid;
}

// The file a chain of symbolic links ends at (the path itself when it is none), so that a write
// reaches that file and the links survive. A dangling link gives the name it points to.
bool followLinks(std::string path, std::string& out, int& error, std::string& reason) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            out = path;
            return true;
        }
        if (!mayFollow(path, info)) {
            error = EACCES;
            reason = hop == 0 ? std::string() : path + ": ";
            reason += linkNotFollowedReason;
            return false;
        }
        std::array<char, 4096> target{};
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
            error = n < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        const std::string link(target.data(), static_cast<std::size_t>(n));
        path = link.front() == '/' ? link : folderOf(path) + "/" + link;
    }
    error = ELOOP;
    return false;
}

bool refuseNotRegular(mode_t mode, int& error, std::string& reason) {
    error = S_ISDIR(mode) ? EISDIR : EINVAL;
    reason = notRegularFileReason;
    return false;
}

// Whether a character device is a terminal, told without opening it: opening some devices acts
// (a watchdog arms itself). Pseudo-terminals have majors 136 to 143; the others are in sysfs.
bool isTerminalDevice(const struct stat& info) {
    if (!S_ISCHR(info.st_mode)) {
        return false;
    }
    const unsigned major = ::major(info.st_rdev);
    if (major >= 136 && major <= 143) {
        return true;
    }
    std::array<char, 64> subsystem{};
    std::snprintf(subsystem.data(), subsystem.size(), "/sys/dev/char/%u:%u/subsystem", major,
                  static_cast<unsigned>(::minor(info.st_rdev)));
    std::array<char, 256> target{};
    const ssize_t n = ::readlink(subsystem.data(), target.data(), target.size() - 1);
    return n > 4 && std::string_view(target.data(), static_cast<std::size_t>(n)).ends_with("/tty");
}

// Opens the resolved path without following a link, without waiting (a FIFO, a modem line) and
// without taking a terminal as the controlling one, and keeps it only when it is a regular file
// (or a terminal where one is allowed). A name that is something else is refused before it is
// opened at all, so that no device sees an open it did not ask for.
bool openChecked(const std::string& path, int flags, bool terminalAllowed, int& fd,
                 struct stat& info, int& error, std::string& reason) {
    struct stat before {};
    const bool existed = ::lstat(path.c_str(), &before) == 0;
    if (existed && !S_ISREG(before.st_mode) && !(terminalAllowed && isTerminalDevice(before))) {
        return refuseNotRegular(before.st_mode, error, reason);
    }
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno;
        // Replaced by a link, a FIFO (ENXIO without a reader) or a folder since the look.
        struct stat now {};
        if (::lstat(path.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) {
            return refuseNotRegular(now.st_mode, error, reason);
        }
        return false;
    }
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const bool terminal = !regular && terminalAllowed && S_ISCHR(info.st_mode) && ::isatty(fd);
    if (!regular && !terminal) {
        ::close(fd);
        fd = -1;
        return refuseNotRegular(info.st_mode, error, reason);
    }
    // Writes wait as usual from here on.
    const int status = ::fcntl(fd, F_GETFL);
    if (status != -1) {
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    return true;
}

// Reads the decimal digits at the front of text (1 to 10 of them) and moves past them.
bool takeNumber(std::string_view& text, long& value) {
    std::size_t n = 0;
    value = 0;
    while (n < text.size() && n < 10 && text[n] >= '0' && text[n] <= '9') {
        value = value * 10 + (text[n] - '0');
        ++n;
    }
    text.remove_prefix(n);
    return n > 0;
}

// NAME.<pid>-<n>.tmp, as tempPathFor makes them.
bool isTempOf(std::string_view entry, std::string_view name, long& pid) {
    if (entry.size() <= name.size() + 1 || !entry.starts_with(name) || entry[name.size()] != '.') {
        return false;
    }
    entry.remove_prefix(name.size() + 1);
    long counter = 0;
    if (!takeNumber(entry, pid) || !entry.starts_with('-')) {
        return false;
    }
    entry.remove_prefix(1);
    return takeNumber(entry, counter) && entry == ".tmp" && pid > 0;
}

// A save that was interrupted (power cut, kill) leaves its temporary file; the next save of the
// same file removes those of processes that no longer run.
void removeStaleTemps(const std::string& folder, const std::string& name) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        long pid = 0;
        if (!isTempOf(entry->d_name, name, pid) || pid > std::numeric_limits<pid_t>::max()) {
            continue;
        }
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
            continue;  // alive, or another user's live process
        }
        // Only this user's own leftovers: in a shared folder a look-alike may be anyone's.
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

// The new file takes the old one's owner and group where this user may give them (root, or a
// group the user is in), then its permission bits (a change of owner may clear some).
bool keepOwnership(int fd, const struct stat& old) {
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0 &&
            ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
            // Not permitted: the file becomes this user's, as any new file would.
        }
    }
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// The rename replaces whatever is at the name by then: a device or a FIFO put there while the
// new file was written is refused as it would have been before.
bool stillAFile(const std::string& path, int& error, std::string& reason) {
    struct stat now {};
    return ::lstat(path.c_str(), &now) != 0 || S_ISREG(now.st_mode) ||
           refuseNotRegular(now.st_mode, error, reason);
}

bool replaceResolved(const std::string& requested, std::string_view bytes, int& error,
                     std::string& reason) {
    std::string path;
    if (requested.empty()) {
        error = ENOENT;
        return false;
    }
    if (!followLinks(requested, path, error, reason)) {
        return false;
    }
    struct stat old {};
    bool replacing = false;
    if (::lstat(path.c_str(), &old) == 0) {
        // Opened for writing only to see what it is and that this user may write it (the rename
        // needs only the folder's permission): nothing is written to it.
        int fd = -1;
        if (!openChecked(path, O_WRONLY, false, fd, old, error, reason)) {
            return false;
        }
        ::close(fd);
        replacing = true;
    } else if (errno != ENOENT) {
        error = errno;
        return false;
    }
    removeStaleTemps(folderOf(path), nameOf(path));

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = tempPathFor(path);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            error = errno;
            return false;
        }
    }
    if (fd < 0) {
        error = EEXIST;
        return false;
    }
    Fd file(fd);
    const auto step = [&error](bool done) {
        if (!done && error == 0) {
            error = errno != 0 ? errno : EIO;
        }
        return done;
    };
    error = 0;
    bool ok = step(writeAll(file.get(), bytes));
    ok = ok && (!replacing || step(keepOwnership(file.get(), old)));
    ok = ok && step(::fsync(file.get()) == 0);
    ok = step(file.close()) && ok;
    ok = ok && step(stillAFile(path, error, reason));
    ok = ok && step(::rename(temp.c_str(), path.c_str()) == 0);
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Makes the new name itself durable; the file is in place whatever this says.
    Fd folder(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) {
        ::fsync(folder.get());
    }
    return true;
}

}  // namespace

bool readRegularFile(const std::string& path,
                     const std::function<bool(std::string_view chunk)>& onChunk) {
    // Non-blocking so that opening a FIFO with no writer returns at once.
    Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    std::array<char, 4096> chunk{};
    for (;;) {
        ssize_t n = ::read(file.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || !onChunk(std::string_view(chunk.data(), static_cast<std::size_t>(n)))) {
            return true;
        }
    }
}

bool replaceFile(const std::string& path, std::string_view bytes, int* error, std::string* reason) {
    int failure = 0;
    std::string why;
    if (replaceResolved(path, bytes, failure, why)) {
        if (error != nullptr) {
            *error = 0;
        }
        if (reason != nullptr) {
            reason->clear();
        }
        return true;
    }
    if (error != nullptr) {
        *error = failure;
    }
    if (reason != nullptr) {
        *reason = why.empty() ? std::string(std::strerror(failure)) : why;
    }
    errno = failure;  // the clean-up after the failure may have changed it
    return false;
}

bool openAppendFile(const std::string& path, AppendTarget target, AppendedFile& opened,
                    std::string& reason) {
    int error = 0;
    std::string resolved;
    int fd = -1;
    struct stat info {};
    reason.clear();
    if (path.empty()) {
        error = ENOENT;
    } else if (followLinks(path, resolved, error, reason) &&
               openChecked(resolved, O_WRONLY | O_APPEND | O_CREAT,
                           target == AppendTarget::fileOrTerminal, fd, info, error, reason)) {
        std::FILE* file = ::fdopen(fd, "ab");
        if (file != nullptr) {
            opened.file = file;
            opened.path = resolved;
            opened.size = S_ISREG(info.st_mode) ? static_cast<long long>(info.st_size) : -1;
            return true;
        }
        error = errno;
        ::close(fd);
    }
    if (reason.empty()) {
        reason = std::strerror(error);
    }
    errno = error;
    return false;
}

bool rotateFile(const std::string& from, const std::string& to, std::string& reason) {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) {
        reason = from + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = from + ": " + notRegularFileReason;
        return false;
    }
    if (::lstat(to.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        reason = to + ": " + notRegularFileReason;
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        reason = to + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace plixa
