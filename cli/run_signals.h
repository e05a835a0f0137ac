#pragma once
// What `plixa run` asks of the system: the ending signals, the operator's console input, the
// state of its output, the folder and the environment it changes. Each goes to its platform
// seam (platform/console.h, platform/files.h); the run reads them in these words.

#include <cstdio>
#include <ctime>
#include <string>

#include "platform/console.h"

namespace plixa::runcli {

// The last ending signal that came since the scope began, 0 for none; and how many came.
int pendingSignal();
int signalCount();
void clearPendingSignal();

// While it lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT (on Windows Ctrl+C and Ctrl+Break as
// SIGINT, the console closed and the session ending as SIGTERM) are recorded rather than
// obeyed, and SIGPIPE and SIGXFSZ are ignored (a failed write is handled where the write is);
// the earlier handlers come back with its end.
using SignalScope = ConsoleStopScope;

// Threads started while it lives leave the ending signals to the command's own thread.
using SignalsBlocked = ConsoleStopsBlocked;

// The description of a signal ("Interrupt").
std::string signalText(int number);

// Throws away what is waiting on `fd` without blocking.
void discardInput(int fd);
// Waits up to timeoutMs for input on `fd` and appends it to `pending`; true once a whole line
// is in, which is then taken off `pending`. endOfInput when the input ended.
bool readLine(int fd, int timeoutMs, std::string& pending, bool& endOfInput);
// The reader of `out` has gone (a pipe's far end closed), seen without writing to it.
bool outputBroken(std::FILE* out);
bool isTerminal(int fd);

// Makes `folder` the current one; false with the system's reason.
bool enterFolder(const std::string& folder, std::string& reason);

// Sets a variable of the environment for the command's run and puts the earlier value back
// (or none) with its end.
class EnvironmentScope {
  public:
    EnvironmentScope(const char* name, const std::string& value);
    ~EnvironmentScope();
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

  private:
    std::string name_;
    bool hadValue_ = false;
    std::string previous_;
};

// The calendar time in UTC, safe from any thread.
std::tm utcTime(std::time_t seconds);

}  // namespace plixa::runcli
