#include "platform/serial/posix_serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/serial/port_map.h"
#include "platform/serial/serial_open.h"

namespace plixa {

namespace {

speed_t speedFor(std::int32_t baud, bool& known) {
    known = true;
    switch (baud) {
        case 110:
            return B110;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            known = false;
            return B0;
    }
}

// A port-map link with where it leads, so that a message names the real device.
std::string describedPath(const std::string& path) {
    char target[512];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) {
        return path;
    }
    return path + " -> " + std::string(target, static_cast<std::size_t>(n));
}

// Opened and locked, nothing else: a port another program holds (flock also stops root, whom
// TIOCEXCL lets through) gives -1, with the reason.
int openLocked(const std::string& path, std::string& reason) {
    if (path.empty()) {
        reason = "no device for this port name";
        return -1;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        reason = describedPath(path) + ": " + std::strerror(error);
        return -1;
    }
    // A file or a device that is no terminal would take every line and never answer.
    if (::isatty(fd) == 0) {
        reason = describedPath(path) + ": not a serial line";
        ::close(fd);
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        reason = describedPath(path) + ": " +
                 (error == EWOULDBLOCK ? std::string("held by another program (locked)")
                                       : std::string(std::strerror(error)));
        ::close(fd);
        return -1;
    }
    return fd;
}

// Locked, exclusive and with the line settings made.
int openConfigured(const std::string& path, std::int32_t baud, std::string& reason);

// A failure that means the device itself is gone, not just slow.
bool meansGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EBADF;
}

void applyLineSettings(int fd, std::int32_t baud) {
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CRTSCTS);
        t.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        bool known = false;
        speed_t speed = speedFor(baud, known);
        if (known) {
            ::cfsetispeed(&t, speed);
            ::cfsetospeed(&t, speed);
        }
        ::tcsetattr(fd, TCSANOW, &t);
    }
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIC, &lines);  // a pseudo-terminal has no modem lines: ENOTTY is fine
}

int openConfigured(const std::string& path, std::int32_t baud, std::string& reason) {
    int fd = openLocked(path, reason);
    if (fd < 0) {
        return -1;
    }
    // Taken only once the lock is ours, so a failed open never marks another program's port.
    ::ioctl(fd, TIOCEXCL);
    applyLineSettings(fd, baud);
    // Last, so that nothing received before or while the line was being set up is ever read.
    ::tcflush(fd, TCIFLUSH);
    return fd;
}

}  // namespace

std::unique_ptr<PosixSerialDevice> PosixSerialDevice::open(const std::string& path,
                                                           std::int32_t baud) {
    std::string reason;
    return open(path, baud, reason);
}

std::unique_ptr<PosixSerialDevice> PosixSerialDevice::open(const std::string& path,
                                                           std::int32_t baud, std::string& reason) {
    const int fd = openConfigured(path, baud, reason);
    if (fd < 0) {
        return nullptr;
    }
    std::unique_ptr<PosixSerialDevice> device(new PosixSerialDevice(fd, path, baud));
    device->remember(fd);
    return device;
}

bool PosixSerialDevice::stampOf(const std::string& path, LinkStamp& stamp) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return false;
    }
    stamp.isLink = S_ISLNK(info.st_mode);
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.changed = info.st_ctim;
    return true;
}

// The device the descriptor holds, not whatever the path leads to a moment later.
void PosixSerialDevice::remember(int fd) {
    identity_ = deviceIdentity("/proc/self/fd/" + std::to_string(fd));
    stampOf(path_, link_);
    if (readiness_ < 0) {
        readiness_ = ::epoll_create1(EPOLL_CLOEXEC);
    }
    epoll_event watched{};
    watched.events = EPOLLIN;  // a hang-up is reported without asking
    watched.data.fd = fd;
    if (readiness_ >= 0 && ::epoll_ctl(readiness_, EPOLL_CTL_ADD, fd, &watched) != 0) {
        ::close(readiness_);
        readiness_ = -1;
    }
}

bool PosixSerialDevice::canOpen(const std::string& path) {
    std::string reason;
    int fd = openLocked(path, reason);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

PosixSerialDevice::~PosixSerialDevice() {
    release();
    if (readiness_ >= 0) {
        ::close(readiness_);
    }
}

void PosixSerialDevice::closeDead() {
    if (hungUp_.load()) {
        release();
    }
}

void PosixSerialDevice::release() {
    if (fd_ < 0) {
        return;
    }
    // A pseudo-terminal keeps the exclusive mark while its master lives; without this an
    // ordinary user could not open the same port again.
    ::ioctl(fd_, TIOCNXCL);
    if (readiness_ >= 0) {
        ::epoll_ctl(readiness_, EPOLL_CTL_DEL, fd_, nullptr);
    }
    ::close(fd_);
    fd_ = -1;
}

bool PosixSerialDevice::reopen(std::string& reason) {
    if (!hungUp_.load() && fd_ >= 0) {
        return true;
    }
    release();
    if (otherDevice_) {
        reason = "came back as a different device";
        return false;
    }
    if (!identity_.known()) {
        // Nothing tells this device from another one that now has its name, except that whoever
        // brings it back makes its link again.
        LinkStamp now;
        if (!stampOf(path_, now)) {
            reason = path_ + ": " + std::strerror(ENOENT);
            return false;
        }
        if (!now.isLink || now == link_) {
            struct stat target {};
            if (::stat(path_.c_str(), &target) != 0) {
                reason = describedPath(path_) + ": " + std::strerror(errno);
                return false;
            }
            otherDevice_ = true;
            reason = "came back as a different device";
            return false;
        }
    }
    const int fd = openConfigured(path_, baud_, reason);
    if (fd < 0) {
        return false;
    }
    if (identity_.known()) {
        const DeviceIdentity now = deviceIdentity("/proc/self/fd/" + std::to_string(fd));
        if (!now.sameDevice(identity_)) {
            ::ioctl(fd, TIOCNXCL);
            ::close(fd);
            otherDevice_ = true;
            reason = "came back as a different device";
            return false;
        }
    }
    fd_ = fd;
    remember(fd);
    hungUp_.store(false);
    return true;
}

bool PosixSerialDevice::mayHaveInput() {
    if (hungUp_.load() || fd_ < 0 || readiness_ < 0) {
        return true;  // the read says it
    }
    epoll_event ready{};
    return ::epoll_wait(readiness_, &ready, 1, 0) != 0;  // -1 (EINTR, ...): read to know
}

ReadResult PosixSerialDevice::readByte(std::uint8_t& out) {
    if (hungUp_.load() || fd_ < 0) {
        return ReadResult::hungUp;
    }
    for (;;) {
        std::uint8_t byte = 0;
        ssize_t n = ::read(fd_, &byte, 1);
        if (n == 1) {
            if (byte == 0) {
                continue;
            }
            out = byte;
            return ReadResult::byte;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return ReadResult::none;
        }
        // 0 (the far end closed), EIO (the device went away) or any other failure.
        markHungUp();
        return ReadResult::hungUp;
    }
}

ReadResult PosixSerialDevice::read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count) {
    count = 0;
    if (hungUp_.load() || fd_ < 0) {
        return ReadResult::hungUp;
    }
    // The caller takes a block that is not full for "nothing more has arrived", so dropped NUL
    // bytes must not make it short: the device is read on while it fills what it is asked for.
    while (count < capacity) {
        const std::size_t asked = capacity - count;
        const ssize_t n = ::read(fd_, buffer + count, asked);
        if (n > 0) {
            const auto got = static_cast<std::size_t>(n);
            std::size_t kept = count;
            for (std::size_t i = count; i < count + got; ++i) {
                if (buffer[i] != 0) {
                    buffer[kept++] = buffer[i];
                }
            }
            count = kept;
            if (got < asked) {
                break;  // everything that had arrived
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (count > 0) {
            break;  // the hang-up is reported by the next read
        }
        markHungUp();
        return ReadResult::hungUp;
    }
    return count > 0 ? ReadResult::byte : ReadResult::none;
}

bool PosixSerialDevice::write(const std::uint8_t* data, std::size_t size) {
    if (hungUp_.load() || fd_ < 0) {
        return false;
    }
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(writeTimeoutMs);
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            if (meansGone(errno)) {
                markHungUp();
            }
            return false;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd_, POLLOUT, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            markHungUp();
            return false;
        }
    }
    return true;
}

std::unique_ptr<SerialDevice> openSerialDevice(std::string_view portName, std::int32_t baud) {
    std::string reason;
    return openSerialDevice(portName, baud, reason);
}

std::unique_ptr<SerialDevice> openSerialDevice(std::string_view portName, std::int32_t baud,
                                               std::string& reason) {
    return PosixSerialDevice::open(portDevicePath(portName), baud, reason);
}

bool serialDeviceAvailable(std::string_view portName) {
    return PosixSerialDevice::canOpen(portDevicePath(portName));
}

}  // namespace plixa
