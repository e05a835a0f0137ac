#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plixa {

InstanceLock::State InstanceLock::acquire(const std::string& path) {
    release();
    // O_NOFOLLOW: a link planted in a shared folder must not make the program create or lock a
    // file somewhere else.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);  // another user's lock file
    }
    if (fd < 0) {
        reason_ = std::strerror(errno);
        return state_ = State::unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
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
