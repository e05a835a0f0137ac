#include "sim/sim_pty.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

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

}  // namespace plixa
