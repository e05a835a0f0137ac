#pragma once
// What a command-line command needs of the console it runs in: the operator's requests to stop
// it, its input (read a line without blocking the command), the state of its output, and the
// environment it lends to what it starts.

#include <cstdio>
#include <memory>
#include <string>

namespace plixa {

// Stop requests carry the number of the POSIX signal that brings them, so that the exit status
// (128 + the number) and its text read the same on both systems. On POSIX: SIGINT, SIGTERM,
// SIGHUP and SIGQUIT. On Windows: Ctrl+C and Ctrl+Break come as SIGINT's 2 (status 130); the
// console closed, log off and shut down as SIGTERM's 15 (status 143).
constexpr int stopInterrupt = 2;
constexpr int stopTerminate = 15;

// While it lives, stop requests are recorded rather than obeyed; on POSIX, SIGPIPE and SIGXFSZ
// are ignored too (a failed write is handled where the write is). What was there before comes
// back with its end. Not nested.
class ConsoleStopScope {
  public:
    ConsoleStopScope();
    ~ConsoleStopScope();
    ConsoleStopScope(const ConsoleStopScope&) = delete;
    ConsoleStopScope& operator=(const ConsoleStopScope&) = delete;

    struct Saved;

  private:
    std::unique_ptr<Saved> saved_;
};

// While it lives, on POSIX, SIGPIPE and SIGXFSZ are ignored and nothing else changes: a failed
// write is handled where the write is, and stop requests keep their earlier handling. What was
// there before comes back with its end.
class FailedWritesScope {
  public:
    FailedWritesScope();
    ~FailedWritesScope();
    FailedWritesScope(const FailedWritesScope&) = delete;
    FailedWritesScope& operator=(const FailedWritesScope&) = delete;

    struct Saved;

  private:
    std::unique_ptr<Saved> saved_;
};

// The latest stop request since the scope began (0 for none), and how many came.
int consoleStopRequest();
int consoleStopCount();
void clearConsoleStopRequests();
// The text of a request's number ("Interrupt", "Terminated").
std::string consoleStopText(int number);

// Threads started while it lives leave the stop requests to the others. Nothing to do on
// Windows, where the system delivers them on a thread of its own.
class ConsoleStopsBlocked {
  public:
    ConsoleStopsBlocked();
    ~ConsoleStopsBlocked();
    ConsoleStopsBlocked(const ConsoleStopsBlocked&) = delete;
    ConsoleStopsBlocked& operator=(const ConsoleStopsBlocked&) = delete;

    struct Saved;

  private:
    std::unique_ptr<Saved> saved_;
};

// The C descriptor `fd` (0 is the standard input) is an interactive console or terminal.
bool consoleIsTerminal(int fd);
// Throws away what is waiting on `fd` without blocking (keys typed ahead of a question).
void discardConsoleInput(int fd);
// Waits up to timeoutMs for input on `fd` and appends it to `pending`; true once a whole line is
// in, which is then taken off `pending`. endOfInput when the input ended.
bool readConsoleLine(int fd, int timeoutMs, std::string& pending, bool& endOfInput);
// The reader of `out` has gone (a pipe's far end closed), seen without writing to it.
bool consoleOutputBroken(std::FILE* out);
// The standard streams pass bytes unchanged (no CR added before LF on Windows), so that what a
// command prints is the same on both systems.
void binaryStandardStreams();
// Where the standard output or error is a console, it shows the program's bytes as UTF-8 until
// the program ends, whatever code page it had (Windows); pipes and files get the bytes as they
// are anyway.
void utf8ConsoleOutput();

// Sets (or, with null, removes) a variable of the process's environment.
void setEnvironmentVariable(const char* name, const char* value);

}  // namespace plixa

namespace plixa {

// Starts the program `fileName` that sits beside this one with this process's own arguments
// (after its name), without waiting for it: how a console twin hands the windows over to the
// windowed program. False with the system's reason when it cannot be started.
bool startBesideProgram(const std::string& fileName, std::string& reason);

}  // namespace plixa
