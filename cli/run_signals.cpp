#include "cli/run_signals.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

namespace plixa::runcli {

namespace {

// Each stops the run as Reset does; the exit status is 128 + its number.
constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// A write to a closed pipe or past a file-size limit fails instead, and the failure is handled
// where the write is.
constexpr int ignoredSignals[] = {SIGPIPE, SIGXFSZ};

std::atomic<int> pending{0};
std::atomic<int> count{0};

void onTerminationSignal(int number) {
    pending.store(number);
    count.fetch_add(1);
}

}  // namespace

int pendingSignal() {
    return pending.load();
}

int signalCount() {
    return count.load();
}

void clearPendingSignal() {
    pending.store(0);
    count.store(0);
}

struct SignalScope::Saved {
    struct sigaction old[std::size(stopSignals) + std::size(ignoredSignals)]{};
};

SignalScope::SignalScope() : saved_(std::make_unique<Saved>()) {
    clearPendingSignal();
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    std::size_t i = 0;
    for (const int number : stopSignals)
        sigaction(number, &action, &saved_->old[i++]);
    action.sa_handler = SIG_IGN;
    for (const int number : ignoredSignals)
        sigaction(number, &action, &saved_->old[i++]);
}

SignalScope::~SignalScope() {
    std::size_t i = 0;
    for (const int number : stopSignals)
        sigaction(number, &saved_->old[i++], nullptr);
    for (const int number : ignoredSignals)
        sigaction(number, &saved_->old[i++], nullptr);
}

struct SignalsBlocked::Saved {
    sigset_t old;
};

SignalsBlocked::SignalsBlocked() : saved_(std::make_unique<Saved>()) {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : stopSignals)
        sigaddset(&set, number);
    pthread_sigmask(SIG_BLOCK, &set, &saved_->old);
}

SignalsBlocked::~SignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, &saved_->old, nullptr);
}

std::string signalText(int number) {
    return strsignal(number);
}

void discardInput(int fd) {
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

bool readLine(int fd, int timeoutMs, std::string& pendingText, bool& endOfInput) {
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

bool outputBroken(std::FILE* out) {
    const int fd = fileno(out);
    pollfd o{fd, 0, 0};
    return fd >= 0 && poll(&o, 1, 0) > 0 && (o.revents & POLLERR) != 0;
}

bool isTerminal(int fd) {
    return isatty(fd) != 0;
}

bool enterFolder(const std::string& folder, std::string& reason) {
    if (chdir(folder.c_str()) == 0)
        return true;
    reason = strerror(errno);
    return false;
}

EnvironmentScope::EnvironmentScope(const char* name, const std::string& value) : name_(name) {
    if (const char* earlier = getenv(name)) {
        hadValue_ = true;
        previous_ = earlier;
    }
    setenv(name, value.c_str(), 1);
}

EnvironmentScope::~EnvironmentScope() {
    if (hadValue_)
        setenv(name_.c_str(), previous_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::tm utcTime(std::time_t seconds) {
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return parts;
}

}  // namespace plixa::runcli
