#pragma once
// Requests to end the program from outside: SIGINT and SIGTERM on POSIX; on Windows the
// console's Ctrl+C, Ctrl+Break and close, and the session ending (log off, shut down).

namespace plixa {

enum class TerminationRequest {
    none = 0,
    interrupt = 1,  // SIGINT, Ctrl+C, Ctrl+Break
    terminate = 2,  // SIGTERM, the console closed, log off, shut down
};

// While one lives, requests are counted instead of ending the process. Not nested. onRequest
// (may be null) is called with each request from the signal handler or the system's console
// thread: it may only touch atomics or write to a pipe.
class TerminationScope {
  public:
    explicit TerminationScope(void (*onRequest)(TerminationRequest) = nullptr);
    // On Windows a close, log-off or shut-down request waits (a few seconds at most, as the
    // system allows) for this: the process ends when its handler returns.
    ~TerminationScope();
    TerminationScope(const TerminationScope&) = delete;
    TerminationScope& operator=(const TerminationScope&) = delete;
};

// The latest request and how many have come since the scope began.
TerminationRequest lastTerminationRequest();
int terminationRequestCount();

// The exit status a shell expects of a program ended by the request (130, 143).
int exitStatusFor(TerminationRequest request);

// From here on a write to a pipe whose reader has gone fails (EPIPE) instead of ending the
// process, whose output is diagnostics only. Nothing to do on Windows.
void failWritesToClosedPipes();

// While one lives, the calling thread (and threads it starts) leave the requests to the others,
// so that a signal always reaches the thread that waits for it. Nothing to do on Windows, where
// the system delivers console requests on a thread of its own.
class TerminationBlockedHere {
  public:
    TerminationBlockedHere();
    ~TerminationBlockedHere();
    TerminationBlockedHere(const TerminationBlockedHere&) = delete;
    TerminationBlockedHere& operator=(const TerminationBlockedHere&) = delete;

  private:
    alignas(16) unsigned char saved_[128];  // the thread's signal mask before
};

}  // namespace plixa
