#include "platform/termination.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstring>

namespace plixa {

namespace {

std::atomic<int> lastRequest{0};
std::atomic<int> requestCount{0};
std::atomic<void (*)(TerminationRequest)> notify{nullptr};
struct sigaction oldInt {};
struct sigaction oldTerm {};

void onSignal(int number) {
    const TerminationRequest request =
        number == SIGINT ? TerminationRequest::interrupt : TerminationRequest::terminate;
    lastRequest.store(static_cast<int>(request));
    requestCount.fetch_add(1);
    if (auto call = notify.load()) {
        call(request);
    }
}

static_assert(sizeof(sigset_t) <= 128, "TerminationBlockedHere keeps a sigset_t");

}  // namespace

TerminationScope::TerminationScope(void (*onRequest)(TerminationRequest)) {
    lastRequest.store(0);
    requestCount.store(0);
    notify.store(onRequest);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
}

TerminationScope::~TerminationScope() {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    notify.store(nullptr);
}

TerminationRequest lastTerminationRequest() {
    return static_cast<TerminationRequest>(lastRequest.load());
}

int terminationRequestCount() {
    return requestCount.load();
}

int exitStatusFor(TerminationRequest request) {
    return 128 + (request == TerminationRequest::interrupt ? SIGINT : SIGTERM);
}

void failWritesToClosedPipes() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

TerminationBlockedHere::TerminationBlockedHere() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &set, &old);
    std::memcpy(saved_, &old, sizeof old);
}

TerminationBlockedHere::~TerminationBlockedHere() {
    sigset_t old;
    std::memcpy(&old, saved_, sizeof old);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace plixa
