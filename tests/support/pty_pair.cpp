/*
 * Plays the instrument's end of a serial line over a pseudo-terminal and publishes slave paths
 * under COMn names. Bytes from the program go from the non-blocking master into pending_, and the
 * receiving calls cut their results off its front, so what one call leaves over the next one sees
 * first. Waits are short polls against a steady-clock deadline. A failed setup leaves master_ at
 * -1 or dir_ empty, and later calls then report failure or return no bytes. Nothing here locks, so
 * an object belongs to one thread at a time.
 */
#include "tests/support/pty_pair.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

namespace plixa::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down and stops at 0, so 0.4 ms left already counts as expired. A negative result would
// make poll wait without limit.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

PtyPair::PtyPair() {
    // Non-blocking mode keeps reads and writes from outlasting the deadlines kept here.
    // Close-on-exec matters for hangUp: a child process holding a copy of the master would keep
    // the line up.
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "posix_openpt: " << std::strerror(errno);
        return;
    }
    char name[128] = {};
    termios raw{};
    if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0 ||
        tcgetattr(fd, &raw) != 0) {
        ADD_FAILURE() << "pseudo-terminal setup: " << std::strerror(errno);
        ::close(fd);
        return;
    }
    // Settings made through the master belong to the slave and outlive its closes, so the
    // far side never echoes what it is sent, even before the program sets the line up.
    cfmakeraw(&raw);
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        ADD_FAILURE() << "tcsetattr: " << std::strerror(errno);
        ::close(fd);
        return;
    }
    // Stored only after each setup step succeeded, so ok() also means that the line is raw and
    // slavePath_ is filled.
    master_ = fd;
    slavePath_ = name;
}

PtyPair::~PtyPair() {
    hangUp();
}

bool PtyPair::send(std::string_view bytes) {
    if (master_ < 0) {
        return false;
    }
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!bytes.empty()) {
        ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        // EAGAIN means the line's buffer is full and EINTR that a signal came in; both are retried
        // until the deadline. After a false result, the first part of the bytes may already have
        // gone out.
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        if (remainingMs(deadline) == 0) {
            return false;
        }
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
    return true;
}

bool PtyPair::readSome() {
    if (master_ < 0) {
        return false;
    }
    char buf[256];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
        pending_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    // EIO only means no one holds the slave open right now; the program may open it later.
    return false;
}

std::string PtyPair::receive(std::size_t count, std::chrono::milliseconds wait) {
    auto deadline = Clock::now() + wait;
    while (pending_.size() < count && readOrWait(deadline)) {
    }
    std::size_t take = std::min(count, pending_.size());
    std::string out = pending_.substr(0, take);
    pending_.erase(0, take);
    return out;
}

std::string PtyPair::receiveUntil(char terminator, std::chrono::milliseconds wait) {
    auto deadline = Clock::now() + wait;
    for (;;) {
        // With "go3\rcw" pending, this returns "go3\r" and keeps "cw". On a timeout all pending
        // bytes are handed over and the buffer is left empty.
        auto at = pending_.find(terminator);
        if (at != std::string::npos) {
            std::string out = pending_.substr(0, at + 1);
            pending_.erase(0, at + 1);
            return out;
        }
        if (!readOrWait(deadline)) {
            return std::exchange(pending_, std::string());
        }
    }
}

bool PtyPair::readOrWait(Clock::time_point deadline) {
    // Reading comes before the deadline check, so even a zero wait collects bytes that are already
    // there. True tells the caller to look again, not that something arrived.
    if (readSome()) {
        return true;
    }
    if (master_ < 0 || remainingMs(deadline) == 0) {
        return false;
    }
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, std::min(remainingMs(deadline), 50)) > 0 && !(p.revents & POLLIN)) {
        // A closed slave makes poll report a hang-up at once; do not spin on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string PtyPair::drain() {
    while (readSome()) {
    }
    return std::exchange(pending_, std::string());
}

void PtyPair::hangUp() {
    if (master_ >= 0) {
        ::close(master_);
        // Makes a second call harmless, including the destructor's; the old number may by then
        // belong to another open file.
        master_ = -1;
    }
}

PortMap::PortMap() {
    if (const char* old = std::getenv("PLIXA_PORT_DIR")) {
        // Tells a variable set to an empty string from one not set at all, so the destructor
        // restores the right state.
        hadPrevious_ = true;
        previous_ = old;
    }
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec || base.empty()) {
        base = "/tmp";
    }
    std::string pattern = base + "/plixa-ports-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards. On
    // failure dir_ stays empty and the environment is untouched.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return;
    }
    dir_ = pattern;
    ::setenv("PLIXA_PORT_DIR", dir_.c_str(), 1);
}

PortMap::~PortMap() {
    if (!dir_.empty()) {
        // The error_code form keeps a failed removal from throwing out of the destructor. Links
        // are removed without following them to their targets.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    if (hadPrevious_) {
        ::setenv("PLIXA_PORT_DIR", previous_.c_str(), 1);
    } else {
        ::unsetenv("PLIXA_PORT_DIR");
    }
}

bool PortMap::link(int portIndex, const std::string& target) {
    if (dir_.empty() || portIndex < 0) {
        return false;
    }
    // Index 0 becomes COM1. symlink refuses an existing name, so the old link goes first; unlink
    // failing because there was none does not matter.
    std::string name = dir_ + "/COM" + std::to_string(portIndex + 1);
    ::unlink(name.c_str());
    return ::symlink(target.c_str(), name.c_str()) == 0;
}

}  // namespace plixa::testing
