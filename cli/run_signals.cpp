/*
 * Hands the run's questions about signals, console input, output and the current folder to the
 * platform functions unchanged, and adds a scoped environment variable and a UTC calendar
 * conversion.
 */
#include "cli/run_signals.h"

#include <chrono>
#include <cstdlib>

#include "platform/files.h"

namespace plixa::runcli {

int pendingSignal() {
    return consoleStopRequest();
}

int signalCount() {
    return consoleStopCount();
}

void clearPendingSignal() {
    clearConsoleStopRequests();
}

std::string signalText(int number) {
    return consoleStopText(number);
}

void discardInput(int fd) {
    discardConsoleInput(fd);
}

bool readLine(int fd, int timeoutMs, std::string& pendingText, bool& endOfInput) {
    return readConsoleLine(fd, timeoutMs, pendingText, endOfInput);
}

bool outputBroken(std::FILE* out) {
    return consoleOutputBroken(out);
}

bool isTerminal(int fd) {
    return consoleIsTerminal(fd);
}

bool enterFolder(const std::string& folder, std::string& reason) {
    return changeFolder(folder, reason);
}

EnvironmentScope::EnvironmentScope(const char* name, const std::string& value) : name_(name) {
    if (const char* earlier = std::getenv(name)) {
        hadValue_ = true;
        // Copied before the variable is set, because the pointer from getenv need not survive a
        // change of the environment.
        previous_ = earlier;
    }
    setEnvironmentVariable(name, value.c_str());
}

EnvironmentScope::~EnvironmentScope() {
    // Null stands for no earlier value, which keeps a variable that was unset apart from one that
    // was set but empty.
    setEnvironmentVariable(name_.c_str(), hadValue_ ? previous_.c_str() : nullptr);
}

// The calendar needs no system call: the proleptic Gregorian calendar of std::chrono.
std::tm utcTime(std::time_t seconds) {
    using namespace std::chrono;
    const sys_seconds at{std::chrono::seconds(seconds)};
    // Rounds towards the past, so the time of day stays non-negative before 1970: -1 s gives the
    // day before and 23:59:59.
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss<std::chrono::seconds> time{at - day};
    std::tm parts{};
    // tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
    parts.tm_year = static_cast<int>(date.year()) - 1900;
    parts.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    parts.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    parts.tm_hour = static_cast<int>(time.hours().count());
    parts.tm_min = static_cast<int>(time.minutes().count());
    parts.tm_sec = static_cast<int>(time.seconds().count());
    parts.tm_wday = static_cast<int>(weekday{day}.c_encoding());
    parts.tm_yday = static_cast<int>((day - sys_days{date.year() / January / 1}).count());
    return parts;
}

}  // namespace plixa::runcli
