#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plixa {

InstanceLock::State InstanceLock::acquire(const std::string& path) {
    release();
    // Never through a link: another user's link in a shared folder would have the program
    // create or lock a file of that user's choosing. Non-blocking: a FIFO would hang the open.
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | flags, 0644);
    int error = errno;
    if (fd < 0 && error != ELOOP) {
        // A lock file that may only be read still takes the lock.
        fd = ::open(path.c_str(), O_RDONLY | flags);
        if (fd < 0 && errno != ENOENT) {
            error = errno;
        }
    }
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        fd = -1;
        error = 0;
    }
    if (fd < 0) {
        reason_ = error == ELOOP ? "it is a link, which is not followed; remove it"
                  : error == 0   ? "it is not a regular file"
                                 : std::strerror(error);
        return state_ = State::unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        ::close(fd);
        reason_ = std::strerror(error);
        return state_ = error == EWOULDBLOCK ? State::busy : State::unavailable;
    }
    handle_ = fd;
    reason_.clear();
    return state_ = State::held;
}

void InstanceLock::release() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));  // closing drops the lock
        handle_ = -1;
    }
    state_ = State::unavailable;
}

}  // namespace plixa
