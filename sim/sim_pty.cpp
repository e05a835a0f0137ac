#include "sim/sim_pty.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace plixa {

namespace {

std::string errnoText(const char* what) {
    return std::string(what) + ": " + strerror(errno);
}

}  // namespace

bool SimPty::attach(const std::string& linkPath, std::string& error) {
    detach();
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

    // Publish through a temporary link and rename, so the name never points nowhere.
    struct stat st {};
    if (lstat(linkPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = linkPath + " exists and is not a link";
        close(slave);
        close(master);
        return false;
    }
    const std::string temp = linkPath + ".sim-" + std::to_string(getpid());
    unlink(temp.c_str());
    if (symlink(name, temp.c_str()) != 0 || rename(temp.c_str(), linkPath.c_str()) != 0) {
        error = errnoText(linkPath.c_str());
        unlink(temp.c_str());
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
    char target[PATH_MAX] = {};
    const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
    if (n > 0 && device_ == std::string(target, static_cast<std::size_t>(n))) {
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

std::string defaultPortDir() {
    if (const char* dir = std::getenv("PLIXA_PORT_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
        return std::string(xdg) + "/plixa/ports";
    }
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? std::string(home) + "/.config/plixa/ports" : "";
}

bool makeFolder(const std::string& path, std::string& error) {
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') {
            continue;
        }
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = errnoText(part.c_str());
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
