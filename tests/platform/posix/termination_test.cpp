#include "platform/termination.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

namespace plixa {
namespace {

TEST(TerminationTest, SignalsAreCountedWhileTheScopeLivesEvenWithAWorkerBlockingThem) {
    TerminationScope scope;
    std::thread worker([] {
        TerminationBlockedHere blocked;  // the request must still reach the main thread
    });
    worker.join();
    ::raise(SIGINT);
    EXPECT_EQ(lastTerminationRequest(), TerminationRequest::interrupt);
    ::raise(SIGTERM);
    EXPECT_EQ(lastTerminationRequest(), TerminationRequest::terminate);
    EXPECT_EQ(terminationRequestCount(), 2);
    EXPECT_EQ(exitStatusFor(TerminationRequest::interrupt), 130);
    EXPECT_EQ(exitStatusFor(TerminationRequest::terminate), 143);
}

}  // namespace
}  // namespace plixa
