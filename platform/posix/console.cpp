#include "platform/console.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <iterator>

namespace plixa {

namespace {

// Each stops the command as Reset does; the exit status is 128 + its number.
constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// A write to a closed pipe or past a file-size limit fails instead, and the failure is handled
// where the write is.
constexpr int ignoredSignals[] = {SIGPIPE, SIGXFSZ};

static_assert(stopInterrupt == SIGINT && stopTerminate == SIGTERM);

std::atomic<int> pending{0};
std::atomic<int> count{0};

void onStopSignal(int number) {
    pending.store(number);
    count.fetch_add(1);
}

}  // namespace

struct ConsoleStopScope::Saved {
    struct sigaction old[std::size(stopSignals) + std::size(ignoredSignals)]{};
};

ConsoleStopScope::ConsoleStopScope() : saved_(std::make_unique<Saved>()) {
    clearConsoleStopRequests();
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    std::size_t i = 0;
    for (const int number : stopSignals)
        sigaction(number, &action, &saved_->old[i++]);
    action.sa_handler = SIG_IGN;
    for (const int number : ignoredSignals)
        sigaction(number, &action, &saved_->old[i++]);
}

ConsoleStopScope::~ConsoleStopScope() {
    std::size_t i = 0;
    for (const int number : stopSignals)
        sigaction(number, &saved_->old[i++], nullptr);
    for (const int number : ignoredSignals)
        sigaction(number, &saved_->old[i++], nullptr);
}

struct FailedWritesScope::Saved {
    struct sigaction old[std::size(ignoredSignals)]{};
};

FailedWritesScope::FailedWritesScope() : saved_(std::make_unique<Saved>()) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    std::size_t i = 0;
    for (const int number : ignoredSignals)
        sigaction(number, &action, &saved_->old[i++]);
}

FailedWritesScope::~FailedWritesScope() {
    std::size_t i = 0;
    for (const int number : ignoredSignals)
        sigaction(number, &saved_->old[i++], nullptr);
}

int consoleStopRequest() {
    return pending.load();
}

int consoleStopCount() {
    return count.load();
}

void clearConsoleStopRequests() {
    pending.store(0);
    count.store(0);
}

std::string consoleStopText(int number) {
    return strsignal(number);
}

struct ConsoleStopsBlocked::Saved {
    sigset_t old;
};

ConsoleStopsBlocked::ConsoleStopsBlocked() : saved_(std::make_unique<Saved>()) {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : stopSignals)
        sigaddset(&set, number);
    pthread_sigmask(SIG_BLOCK, &set, &saved_->old);
}

ConsoleStopsBlocked::~ConsoleStopsBlocked() {
    pthread_sigmask(SIG_SETMASK, &saved_->old, nullptr);
}

bool consoleIsTerminal(int fd) {
    return isatty(fd) != 0;
}

void discardConsoleInput(int fd) {
    if (fd < 0)
        return;
    for (;;) {
        pollfd in{fd, POLLIN, 0};
        char buffer[256];
        if (poll(&in, 1, 0) <= 0 || (in.revents & POLLIN) == 0 ||
            read(fd, buffer, sizeof buffer) <= 0)
            return;
    }
}

bool readConsoleLine(int fd, int timeoutMs, std::string& pendingText, bool& endOfInput) {
    endOfInput = false;
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, timeoutMs) <= 0)
        return false;
    char buffer[256];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) {
        endOfInput = true;
        return false;
    }
    if (got < 0)
        return false;
    pendingText.append(buffer, static_cast<std::size_t>(got));
    const std::size_t newline = pendingText.find('\n');
    if (newline == std::string::npos)
        return false;
    pendingText.erase(0, newline + 1);
    return true;
}

bool consoleOutputBroken(std::FILE* out) {
    const int fd = fileno(out);
    pollfd o{fd, 0, 0};
    return fd >= 0 && poll(&o, 1, 0) > 0 && (o.revents & POLLERR) != 0;
}

void binaryStandardStreams() {}

void utf8ConsoleOutput() {}

void setEnvironmentVariable(const char* name, const char* value) {
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

}  // namespace plixa

namespace plixa {

bool startBesideProgram(const std::string&, std::string& reason) {
    reason = "one program serves the console and the windows on this system";
    return false;
}

}  // namespace plixa
