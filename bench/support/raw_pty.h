#pragma once
// The far end of a simulated serial line for the benchmarks: a raw pseudo-terminal master.

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace plixa::bench {

// Opens a non-blocking raw master and gives the slave's path; ends the benchmark when it cannot.
inline int openRawPtyMaster(std::string& slave) {
    const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128] = {};
    termios raw{};
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0 ||
        tcgetattr(fd, &raw) != 0) {
        std::perror("pseudo-terminal");
        std::exit(1);
    }
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    slave = name;
    return fd;
}

}  // namespace plixa::bench
