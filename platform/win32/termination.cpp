#include "platform/termination.h"

#include <windows.h>

#include <atomic>

namespace plixa {

namespace {

std::atomic<int> lastRequest{0};
std::atomic<int> requestCount{0};
std::atomic<void (*)(TerminationRequest)> notify{nullptr};
// Set when the scope ends: the program has done what SIGTERM does on Linux (boxes closed,
// settings saved, ports closed).
HANDLE finished = nullptr;

// The system ends the process when a close, log-off or shut-down handler returns (after 5 s for
// a close, 20 s for log-off and shut-down at most): it waits for the program to finish first.
constexpr DWORD finishWaitMs = 4500;

BOOL WINAPI onConsoleEvent(DWORD event) {
    TerminationRequest request;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            request = TerminationRequest::interrupt;
            break;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            request = TerminationRequest::terminate;
            break;
        default:
            return FALSE;
    }
    lastRequest.store(static_cast<int>(request));
    requestCount.fetch_add(1);
    if (auto call = notify.load()) {
        call(request);
    }
    if (request == TerminationRequest::terminate && finished != nullptr) {
        ::WaitForSingleObject(finished, finishWaitMs);
    }
    return TRUE;
}

}  // namespace

TerminationScope::TerminationScope(void (*onRequest)(TerminationRequest)) {
    lastRequest.store(0);
    requestCount.store(0);
    notify.store(onRequest);
    if (finished == nullptr) {
        finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    } else {
        ::ResetEvent(finished);
    }
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

TerminationScope::~TerminationScope() {
    notify.store(nullptr);
    if (finished != nullptr) {
        ::SetEvent(finished);
    }
    // A handler that is running now returns at once; the event is kept for the next scope,
    // since such a handler may still be reading it.
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

TerminationRequest lastTerminationRequest() {
    return static_cast<TerminationRequest>(lastRequest.load());
}

int terminationRequestCount() {
    return requestCount.load();
}

int exitStatusFor(TerminationRequest request) {
    // The shells' numbers, as on Linux, so scripts read the same statuses on both.
    return request == TerminationRequest::interrupt ? 130 : 143;
}

void failWritesToClosedPipes() {}

TerminationBlockedHere::TerminationBlockedHere() : saved_{} {}

TerminationBlockedHere::~TerminationBlockedHere() = default;

}  // namespace plixa
