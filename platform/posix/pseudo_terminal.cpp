#include "platform/pseudo_terminal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/serial/port_map.h"

namespace plixa {

namespace {

std::string errnoText(const char* what) {
    return std::string(what) + ": " + strerror(errno);
}

// Where a link leads; empty when path is no link.
std::string linkTarget(const std::string& path) {
    char target[PATH_MAX] = {};
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Creates the folder unless it exists, and its missing parents too when withParents is set.
bool makeFolder(const std::string& path, bool withParents, std::string& error) {
    for (std::size_t at = withParents ? 1 : path.size(); at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') {
            continue;
        }
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = !withParents && errno == ENOENT
                        ? "the folder that would hold " + path + " does not exist"
                        : errnoText(part.c_str());
            return false;
        }
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = path + " is not a folder";
        return false;
    }
    return true;
}

}  // namespace

bool linkClaimable(const std::string& linkPath, bool replace, bool& taken, std::string& error) {
    struct stat st {};
    taken = lstat(linkPath.c_str(), &st) == 0;
    if (!taken) {
        return true;
    }
    if (!S_ISLNK(st.st_mode)) {
        error = linkPath + " exists and is not a link; it is left alone";
        return false;
    }
    if (replace) {
        return true;
    }
    const std::string target = linkTarget(linkPath);
    const bool pseudoTerminal = target.rfind("/dev/pts/", 0) == 0;
    if (pseudoTerminal && stat(target.c_str(), &st) != 0 && errno == ENOENT) {
        return true;
    }
    error = linkPath +
            (pseudoTerminal ? " is in use (it leads to " + target + ", which is live)"
                            : " leads to " + target + ", not to a simulated line") +
            "; it is left alone (--replace takes it over)";
    return false;
}

bool preparePortFolder(std::string& folder, std::string& error) {
    const bool defaultFolder = folder.empty();
    if (defaultFolder) {
        folder = portMapFolder();
    }
    if (folder.empty()) {
        error = "no port-map folder: set PLIXA_PORT_DIR or HOME, or name one";
        return false;
    }
    return makeFolder(folder, defaultFolder, error);
}

bool PseudoTerminal::attach(const std::string& linkPath, bool replace, std::string& error) {
    detach();
    // Judged before a pseudo-terminal is opened: the new one may well get the number of the one
    // a killed run left its link to, which would then look live.
    bool taken = false;
    if (!linkClaimable(linkPath, replace, taken, error)) {
        return false;
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        error = errnoText("posix_openpt");
        return false;
    }
    char name[PATH_MAX] = {};
    if (grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0) {
        error = errnoText("pseudo-terminal setup");
        close(master);
        return false;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    const int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        error = errnoText(name);
        close(master);
        return false;
    }
    // Raw from the start: no echo and no CR/LF translation before the program sets its own modes.
    termios tio{};
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetispeed(&tio, B9600);
        cfsetospeed(&tio, B9600);
        tcsetattr(slave, TCSANOW, &tio);
    }

    // A free name is taken with one call that fails if another bench was quicker; an old link is
    // replaced through a temporary link and a rename, so the name never points nowhere.
    bool published = false;
    if (!taken) {
        published = symlink(name, linkPath.c_str()) == 0;
    } else {
        const std::string temp = linkPath + ".sim-" + std::to_string(getpid());
        unlink(temp.c_str());
        published = symlink(name, temp.c_str()) == 0 && rename(temp.c_str(), linkPath.c_str()) == 0;
        if (!published) {
            const int why = errno;
            unlink(temp.c_str());
            errno = why;
        }
    }
    if (!published) {
        error = !taken && errno == EEXIST
                    ? linkPath + " was taken by another simulator at the same moment"
                    : errnoText(linkPath.c_str());
        close(slave);
        close(master);
        return false;
    }
    if (linkTarget(linkPath) != name) {
        error = linkPath + " was taken by another simulator at the same moment";
        close(slave);
        close(master);
        return false;
    }
    master_ = master;
    slave_ = slave;
    link_ = linkPath;
    device_ = name;
    return true;
}

void PseudoTerminal::detach() {
    if (master_ < 0) {
        return;
    }
    // Another bench may have taken the name since; its link is left alone.
    if (linkTarget(link_) == device_) {
        unlink(link_.c_str());
    }
    close(slave_);
    close(master_);
    master_ = -1;
    slave_ = -1;
}

std::size_t PseudoTerminal::read(char* buf, std::size_t cap) {
    if (master_ < 0) {
        return 0;
    }
    const ssize_t n = ::read(master_, buf, cap);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t PseudoTerminal::write(const char* data, std::size_t size) {
    if (master_ < 0 || size == 0) {
        return 0;
    }
    const ssize_t n = ::write(master_, data, size);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

namespace {

// The pid in PREFIX-<pid>-XXXXXX, as makePrivatePortFolder names its folders; 0 for other names.
pid_t privateFolderPid(std::string_view entry, std::string_view prefix) {
    if (entry.size() <= prefix.size() + 1 || !entry.starts_with(prefix) ||
        entry[prefix.size()] != '-') {
        return 0;
    }
    entry.remove_prefix(prefix.size() + 1);
    const std::size_t dash = entry.find('-');
    int pid = 0;
    if (dash == std::string_view::npos || dash == 0 || dash > 9 || entry.size() - dash - 1 != 6 ||
        std::from_chars(entry.data(), entry.data() + dash, pid).ptr != entry.data() + dash) {
        return 0;
    }
    return static_cast<pid_t>(pid);
}

void removeFoldersOfEndedRuns(const std::string& parent, const std::string& prefix) {
    DIR* dir = opendir(parent.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const pid_t pid = privateFolderPid(entry->d_name, prefix);
        if (pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH) {
            continue;  // not one of these, or its process still runs (maybe another user's)
        }
        // Only this user's own folders: in /tmp a look-alike may be anyone's.
        struct stat info {};
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode) && info.st_uid == geteuid()) {
            std::error_code ignored;  // links only; remove_all does not follow them
            std::filesystem::remove_all(parent + "/" + entry->d_name, ignored);
        }
    }
    closedir(dir);
}

}  // namespace

bool pseudoTerminalsAvailable() {
    return true;
}

std::string makePrivatePortFolder(const std::string& prefix) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string parent = runtime && *runtime ? runtime : "/tmp";
    // A killed run never removes its folder; the pid in the name tells when it has ended.
    removeFoldersOfEndedRuns(parent, prefix);
    std::string pattern = parent + "/" + prefix + "-" + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

LineWait::LineWait() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    error_ = wake_ < 0 ? errno : 0;
}

LineWait::~LineWait() {
    if (wake_ >= 0) {
        close(static_cast<int>(wake_));
    }
}

bool LineWait::ok(std::string& error) const {
    if (wake_ < 0) {
        error = std::string("eventfd: ") + strerror(error_);
    }
    return wake_ >= 0;
}

void LineWait::wake() {
    const std::uint64_t one = 1;
    // A full counter already means a wake-up is pending.
    [[maybe_unused]] const ssize_t n = ::write(static_cast<int>(wake_), &one, sizeof one);
}

void LineWait::wait(std::int64_t waitUs, Line* lines, std::size_t count) {
    constexpr std::size_t most = 4;
    pollfd fds[most + 1] = {};
    std::size_t slot[most + 1] = {};
    nfds_t n = 0;
    fds[n++] = pollfd{static_cast<int>(wake_), POLLIN, 0};
    for (std::size_t i = 0; i < count; ++i) {
        lines[i].ready = false;
        if (lines[i].handle >= 0 && i < most) {
            const short out = lines[i].output ? POLLOUT : 0;
            slot[n] = i;
            fds[n++] = pollfd{lines[i].handle, static_cast<short>(POLLIN | out), 0};
        }
    }
    timespec timeout{};
    if (waitUs >= 0) {
        timeout.tv_sec = static_cast<time_t>(waitUs / 1000000);
        timeout.tv_nsec = static_cast<long>(waitUs % 1000000 * 1000);
    }
    if (ppoll(fds, n, waitUs >= 0 ? &timeout : nullptr, nullptr) <= 0) {
        return;  // the time is up, or a signal came; a wake it left ends the next wait
    }
    for (nfds_t k = 1; k < n; ++k) {
        lines[slot[k]].ready = fds[k].revents != 0;
    }
    if (fds[0].revents & POLLIN) {
        std::uint64_t wakes = 0;
        [[maybe_unused]] const ssize_t got = ::read(static_cast<int>(wake_), &wakes, sizeof wakes);
    }
}

std::size_t readReady(int handle, char* buffer, std::size_t capacity, bool& endOfInput) {
    const ssize_t n = ::read(handle, buffer, capacity);
    endOfInput = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace plixa
