// The toolkits' shared hand-off with a back end that never runs its event loop: what another
// thread waits for must still end when the program shuts the toolkit down.

#include "platform/gui/handoff.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace plixa {
namespace {

// The single handle that isWindow() accepts; every other value counts as no window.
constexpr WindowHandle liveWindow = 1;

// Takes requests but has no loop to serve them: wake() merely counts, so what is queued stays
// queued until the test calls deliverQueued() or shutDown().
class StalledToolkit final : public ToolkitHandoff {
  public:
    using ToolkitHandoff::deliverQueued;
    WindowHandle createFrame(const FrameSpec&, FrameHandler&) override { return noWindow; }
    WindowHandle createDialog(const DialogTemplate&, std::unique_ptr<Dialog>,
                              WindowHandle) override {
        return noWindow;
    }
    Dialog* dialog(WindowHandle) override { return nullptr; }
    void closeWindow(WindowHandle) override {}
    void setEnterHook(std::function<void()>) override {}
    void closeOnTerminationSignals(WindowHandle) override {}
    int run() override { return 0; }
    void quit(int) override {}
    bool isWindow(WindowHandle window) const override { return window == liveWindow; }

    // Until `count` requests have been queued.
    void waitForWakes(int count) {
        // The predicate is tested before sleeping, so wakes that came before this call still
        // count. There is no time limit: too few wakes would hang the test.
        std::unique_lock<std::mutex> hold(lock_);
        woken_.wait(hold, [&] { return wakes_ >= count; });
    }
    int wakes() {
        std::lock_guard<std::mutex> hold(lock_);
        return wakes_;
    }
    int delivered = 0;  // UI thread only

  private:
    // Senders on several threads can get here at once, so the count changes under the lock that
    // waitForWakes() reads it with.
    void wake() override {
        std::lock_guard<std::mutex> hold(lock_);
        ++wakes_;
        woken_.notify_all();
    }
    std::intptr_t deliverUser(WindowHandle, int, std::intptr_t) override {
        // The 1 returned here differs from the 0 expected of a released sendUser, so a real
        // delivery can't pass for a default.
        ++delivered;
        return 1;
    }
    void deliverCommand(WindowHandle, int) override { ++delivered; }
    DialogHost* controlHost(WindowHandle) override { return nullptr; }
    FrameHandler* frameHandler(WindowHandle) override { return nullptr; }
    void closeOpenBoxes() override {}
    bool creatingWindow() const override { return false; }
    void retryCloseLater() override {}

    std::mutex lock_;
    std::condition_variable woken_;
    int wakes_ = 0;
};

TEST(Handoff, SendersWaitingForTheUiAreReleasedWithDefaultsAtShutDownAndLaterOnesRefused) {
    StalledToolkit kit;
    struct Case {
        const char* what;
        std::function<std::intptr_t(UiBridge&)> ask;
        std::intptr_t expected;  // the answer a released sender gets
    };
    const std::vector<Case> cases = {
        {"sendUser",
         [](UiBridge& ui) { return static_cast<std::intptr_t>(ui.sendUser(liveWindow, 7, 9)); }, 0},
        {"sendControl",
         [](UiBridge& ui) {
             return static_cast<std::intptr_t>(
                 ui.sendControl(liveWindow, 100, ControlRequest::getSelection, 0));
         },
         0},
        {"ok box",
         [](UiBridge& ui) {
             return static_cast<std::intptr_t>(
                 ui.messageBox(liveWindow, "t", "c", MessageButtons::ok));
         },
         static_cast<std::intptr_t>(MessageAnswer::ok)},
        {"yes/no box",
         [](UiBridge& ui) {
             // Released as cancel, so neither yes nor no is reported as chosen.
             return static_cast<std::intptr_t>(
                 ui.messageBox(liveWindow, "t", "c", MessageButtons::yesNo));
         },
         static_cast<std::intptr_t>(MessageAnswer::cancel)},
        {"file dialog",
         [](UiBridge& ui) {
             FileDialogRequest request;
             request.owner = liveWindow;
             return ui.fileDialog(request).accepted ? 1 : 0;
         },
         0},
    };

    // Sized before the threads start, so each one writes its own element without a lock or a
    // reallocation.
    std::vector<std::intptr_t> answers(cases.size(), -1);
    std::vector<std::thread> senders;
    // The index is captured by value because the loop goes on changing it while the threads run.
    for (std::size_t i = 0; i < cases.size(); ++i)
        senders.emplace_back([&, i] { answers[i] = cases[i].ask(kit); });
    // All five requests must be queued before the shut-down; a sender arriving later would be
    // refused and not released, which is the second half of the test.
    kit.waitForWakes(static_cast<int>(cases.size()));
    kit.shutDown();
    // The answers may be read only after these joins. A sender that was not released would hang
    // here.
    for (std::thread& sender : senders)
        sender.join();
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(answers[i], cases[i].expected) << cases[i].what;

    // After shut-down nothing more is queued: a send answers at once and a post is dropped.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::thread late([&, i] { answers[i] = cases[i].ask(kit); });
        late.join();
        EXPECT_EQ(answers[i], cases[i].expected) << cases[i].what << " after shut-down";
    }
    std::thread poster([&] {
        kit.postUser(liveWindow, 1, 2);
        kit.postCommand(liveWindow, 3);
    });
    poster.join();
    // Posts return nothing to check, so the queue is drained here: a post that had been kept would
    // raise the delivered count.
    kit.deliverQueued();
    // Still five, one for each sender of the first round: the five late sends and two posts woke
    // nothing.
    EXPECT_EQ(kit.wakes(), static_cast<int>(cases.size()));
    EXPECT_EQ(kit.delivered, 0);
}

}  // namespace
}  // namespace plixa
