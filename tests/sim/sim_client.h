#pragma once
// Test side of a simulated line: opens a COMn link with plain POSIX calls, as the program does,
// and reads with generous deadlines.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "sim/sim_bench.h"

namespace plixa::testing {

inline constexpr auto simDeadline = std::chrono::seconds(10);

// Polls cond until it holds or the deadline passes; the last result.
inline bool eventually(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + simDeadline;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) {
            return cond();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class SimClient {
  public:
    SimClient() = default;
    explicit SimClient(const std::string& path) { open(path); }
    ~SimClient() { close(); }
    SimClient(const SimClient&) = delete;
    SimClient& operator=(const SimClient&) = delete;

    bool open(const std::string& path) {
        close();
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            return false;
        }
        termios tio{};
        tcgetattr(fd_, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd_, TCSANOW, &tio);
        return true;
    }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    bool isOpen() const { return fd_ >= 0; }

    void send(std::string_view line) { sendRaw(std::string(line) + "\r"); }
    void sendRaw(std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    }

    // Reads what has arrived; false once the far end has hung up.
    bool pump() {
        char buf[1024];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                data_.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            return !(n == 0 || (n < 0 && errno == EIO));
        }
    }

    // Waits until the unconsumed input contains text; consumes through it and returns what came
    // before and including it. Empty on time-out.
    std::string readThrough(std::string_view text) {
        const auto end = std::chrono::steady_clock::now() + simDeadline;
        for (;;) {
            const bool alive = pump();
            const auto at = data_.find(text);
            if (at != std::string::npos) {
                std::string head = data_.substr(0, at + text.size());
                data_.erase(0, at + text.size());
                return head;
            }
            if (!alive || std::chrono::steady_clock::now() > end) {
                return {};
            }
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 5);
        }
    }

    // Sends a line and returns its answer through the prompt or the refusal.
    std::string ask(std::string_view line) {
        send(line);
        const auto end = std::chrono::steady_clock::now() + simDeadline;
        for (;;) {
            pump();
            const auto at = data_.find_first_of(">?");
            if (at != std::string::npos) {
                std::string head = data_.substr(0, at + 1);
                data_.erase(0, at + 1);
                return head;
            }
            if (std::chrono::steady_clock::now() > end) {
                return {};
            }
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 5);
        }
    }

    // Waits for the far end to hang up.
    bool hungUp() {
        return eventually([this] { return !pump(); });
    }

    std::string& buffered() {
        pump();
        return data_;
    }

  private:
    int fd_ = -1;
    std::string data_;
};

// A fresh port-map folder, removed with everything in it.
class TempFolder {
  public:
    TempFolder() {
        char tmpl[] = "/tmp/plixa-sim-test-XXXXXX";
        path_ = mkdtemp(tmpl) != nullptr ? tmpl : "";
    }
    ~TempFolder() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace plixa::testing
