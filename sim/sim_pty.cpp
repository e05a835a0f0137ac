#include "sim/sim_pty.h"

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

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/serial/port_map.h"
#include "sim/sim_bench.h"
#include "sim/sim_digits.h"
#include "sim/sim_line.h"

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

bool SimPty::attach(const std::string& linkPath, bool replace, std::string& error) {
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

void SimPty::detach() {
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

std::size_t SimPty::read(char* buf, std::size_t cap) {
    if (master_ < 0) {
        return 0;
    }
    const ssize_t n = ::read(master_, buf, cap);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t SimPty::write(const char* data, std::size_t size) {
    if (master_ < 0 || size == 0) {
        return 0;
    }
    const ssize_t n = ::write(master_, data, size);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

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

namespace {

class PtyLine final : public SimLine {
  public:
    explicit PtyLine(std::string path) : path_(std::move(path)) {}

    bool attach(bool replace, std::string& error) override {
        return pty_.attach(path_, replace, error);
    }
    void detach() override { pty_.detach(); }
    bool attached() const override { return pty_.attached(); }
    std::size_t read(char* buffer, std::size_t capacity) override {
        return pty_.read(buffer, capacity);
    }
    std::size_t write(const char* data, std::size_t size) override {
        return pty_.write(data, size);
    }
    std::string linkPath() const override { return path_; }
    std::string devicePath() const override { return pty_.devicePath(); }
    int pollFd() const override { return pty_.masterFd(); }

  private:
    std::string path_;
    SimPty pty_;
};

class PtyWait final : public SimWait {
  public:
    explicit PtyWait(int wakeFd) : wakeFd_(wakeFd) {}
    ~PtyWait() override { close(wakeFd_); }

    void wake() override {
        const std::uint64_t one = 1;
        // A full counter already means a wake-up is pending.
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }

    void wait(std::int64_t waitUs, const SimLine* const lines[2],
              const bool outputPending[2]) override {
        pollfd fds[3] = {};
        nfds_t n = 0;
        fds[n++] = pollfd{wakeFd_, POLLIN, 0};
        for (int i = 0; i < 2; ++i) {
            if (lines[i] != nullptr && lines[i]->pollFd() >= 0) {
                const short out = outputPending[i] ? POLLOUT : 0;
                fds[n++] = pollfd{lines[i]->pollFd(), static_cast<short>(POLLIN | out), 0};
            }
        }
        timespec timeout{};
        if (waitUs >= 0) {
            timeout.tv_sec = static_cast<time_t>(waitUs / 1000000);
            timeout.tv_nsec = static_cast<long>(waitUs % 1000000 * 1000);
        }
        ppoll(fds, n, waitUs >= 0 ? &timeout : nullptr, nullptr);
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &count, sizeof count);
        }
    }

  private:
    int wakeFd_;
};

// The pid in PREFIX-<pid>-XXXXXX, as makePrivatePortFolder names its folders; 0 for other names.
pid_t privateFolderPid(std::string_view entry, std::string_view prefix) {
    if (entry.size() <= prefix.size() + 1 || !entry.starts_with(prefix) ||
        entry[prefix.size()] != '-') {
        return 0;
    }
    entry.remove_prefix(prefix.size() + 1);
    const std::size_t dash = entry.find('-');
    int pid = 0;
    if (dash == std::string_view::npos || entry.size() - dash - 1 != 6 ||
        !parseDigits(entry.substr(0, dash), 9, pid)) {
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

bool makePtyLines(SimOptions& options, SimLines& lines, std::string& error) {
    // The program's own rule names the default folder, so both always meet in the same place.
    const bool defaultFolder = options.portDir.empty();
    if (defaultFolder) {
        options.portDir = portMapFolder();
    }
    if (options.portDir.empty()) {
        error = "no port-map folder: set PLIXA_PORT_DIR or HOME, or name one";
        return false;
    }
    if (!makeFolder(options.portDir, defaultFolder, error)) {
        return false;
    }
    // Every name is judged before any line is opened: the pump's new pseudo-terminal may get the
    // number that the valve's stale link leads to, which would then look live.
    for (const std::string* name : {&options.pumpPort, &options.valvePort}) {
        bool taken = false;
        if (!name->empty() &&
            !linkClaimable(options.portDir + "/" + *name, options.replace, taken, error)) {
            return false;
        }
    }
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        error = errnoText("eventfd");
        return false;
    }
    lines.wait = std::make_unique<PtyWait>(wakeFd);
    lines.pump = options.pumpPort.empty()
                     ? nullptr
                     : std::make_unique<PtyLine>(options.portDir + "/" + options.pumpPort);
    lines.valve = options.valvePort.empty()
                      ? nullptr
                      : std::make_unique<PtyLine>(options.portDir + "/" + options.valvePort);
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

}  // namespace plixa
