// The worker's refreshes, cycle by cycle: they reach a window when what the window shows would
// change, and not while nothing does.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/instrument_state.h"
#include "app/window_messages.h"
#include "comm/io_worker.h"
#include "comm/refresh_digest.h"
#include "tests/support/attached_ports.h"
#include "tests/support/recording_ui.h"

namespace plixa {
namespace {

using testing::RecordedMessage;
using testing::RecordingUi;

constexpr WindowHandle mainWin = 1;
constexpr WindowHandle testWin = 2;
constexpr WindowHandle methodWin = 3;
constexpr WindowHandle statusWin = 4;

using Posts = std::map<WindowHandle, int>;  // refreshes per window

class RefreshPostTest : public testing::AttachedPortsTest {
  protected:
    void SetUp() override {
        AttachedPortsTest::SetUp();
        windowRegistry.mainWindow.store(mainWin);
    }

    void openAll() {
        windowRegistry.methodWindow.store(methodWin);
        windowRegistry.testWindow.store(testWin);
        windowRegistry.statusWindow.store(statusWin);
    }

    // One worker cycle; the refreshes it posted.
    Posts cycle() {
        const std::size_t before = ui.messages().size();
        worker->cycle(now);
        now += workerPeriodMs;
        Posts posts;
        const std::vector<RecordedMessage> all = ui.messages();
        for (std::size_t i = before; i < all.size(); ++i) {
            const RecordedMessage& m = all[i];
            if (m.kind == RecordedMessage::Kind::postUser && m.code == displayCode::refresh) {
                ++posts[m.window];
                undelivered.push_back(m.window);
            }
        }
        return posts;
    }

    // The UI thread handles the refreshes waiting for it: each window reads the state as it is
    // now, shows it and says so.
    void deliver() {
        for (const WindowHandle window : undelivered) {
            const RefreshedWindow which = window == methodWin ? RefreshedWindow::method
                                          : window == testWin ? RefreshedWindow::test
                                                              : RefreshedWindow::status;
            acknowledgeRefresh(which, window, readShownState());
        }
        undelivered.clear();
    }

    // Every window open, refreshed once and showing the state.
    void settle() {
        openAll();
        cycle();
        deliver();
        ASSERT_EQ(cycle(), Posts{});
    }

    RecordingUi ui;
    std::optional<IoWorker> worker{std::in_place};
    std::uint32_t now = 100000;
    std::vector<WindowHandle> undelivered;
};

TEST_F(RefreshPostTest, IdleCyclesPostNothingOnceEachWindowShowsTheState) {
    openAll();
    EXPECT_EQ(cycle(), (Posts{{methodWin, 1}, {testWin, 1}, {statusWin, 1}}));
    deliver();
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(cycle(), Posts{}) << "cycle " << i;
    // The settings line, once built, is told once.
    EXPECT_FALSE(ui.messagesTo(testWin, RecordedMessage::Kind::postUser).empty());
}

TEST_F(RefreshPostTest, EachShownChangeRefreshesTheWindowsThatShowItOnce) {
    struct Case {
        const char* name;
        std::function<void()> before;  // applied and shown first
        std::function<void()> change;
        Posts expected;
    };
    InstrumentState& s = instrumentState;
    const auto busy = [&s] { s.pumpBusy.store(1); };
    const Case cases[] = {
        {"the pump starts (its marker)",
         nullptr,
         [this] { pump.feed("~"); },
         {{methodWin, 1}, {testWin, 1}, {statusWin, 1}}},
        {"the pump stops",
         busy,
         [this] { pump.feed("|"); },
         {{methodWin, 1}, {testWin, 1}, {statusWin, 1}}},
        {"a new flow while the pump runs",
         busy,
         [&s] { s.flowUlPerSec.store(2.5); },
         {{statusWin, 1}}},
        {"a new model while the pump runs",
         busy,
         [&s] { s.config.pumpModel.store(2); },
         {{statusWin, 1}}},
        {"a new flow at rest: 0.00 either way", nullptr, [&s] { s.flowUlPerSec.store(2.5); }, {}},
        {"a step's wait begins",
         nullptr,
         [&s] { s.waitCountdownMs.store(1000); },
         {{methodWin, 1}, {testWin, 1}}},
        {"a line comes and goes", nullptr, [this] { pump.feed("ok\r"); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ports.reset();
        testing::resetSharedState();
        ports.emplace(&pump, &valve);
        windowRegistry.mainWindow.store(mainWin);
        worker.emplace();
        if (c.before)
            c.before();
        settle();
        c.change();
        EXPECT_EQ(cycle(), c.expected);
        deliver();
        EXPECT_EQ(cycle(), Posts{});
    }
}

TEST_F(RefreshPostTest, AChangeTheWindowReadHalfWayIsRefreshedAgain) {
    InstrumentState& s = instrumentState;
    s.pumpBusy.store(1);
    settle();

    // A new flow is posted; before the window handles it the operator changes the flow again,
    // and back after it has: the window shows the second flow, the worker saw only the first.
    s.flowUlPerSec.store(2.0);
    EXPECT_EQ(cycle(), (Posts{{statusWin, 1}}));
    s.flowUlPerSec.store(3.0);
    deliver();
    s.flowUlPerSec.store(2.0);
    EXPECT_EQ(cycle(), (Posts{{statusWin, 1}}));
    deliver();
    EXPECT_EQ(cycle(), Posts{});

    // While a refresh is on its way, further changes add none; it reads the latest.
    s.flowUlPerSec.store(4.0);
    EXPECT_EQ(cycle(), (Posts{{statusWin, 1}}));
    s.flowUlPerSec.store(5.0);
    EXPECT_EQ(cycle(), Posts{});
    deliver();
    EXPECT_EQ(cycle(), Posts{});

    // A paint that found a newer lamp code than its refresh asks for one more.
    refreshNextCycle(RefreshedWindow::test);
    EXPECT_EQ(cycle(), (Posts{{testWin, 1}}));
    deliver();
    EXPECT_EQ(cycle(), Posts{});
}

TEST_F(RefreshPostTest, AWindowOpenedLaterGetsItsFirstRefreshAtOnce) {
    settle();
    windowRegistry.statusWindow.store(noWindow);
    EXPECT_EQ(cycle(), Posts{});
    // Opened again, under a new handle or, after a cycle without it, the same one.
    for (const WindowHandle reopened : {WindowHandle{14}, statusWin}) {
        windowRegistry.statusWindow.store(reopened);
        EXPECT_EQ(cycle(), (Posts{{reopened, 1}}));
        // Refreshed every cycle until it says what it shows.
        EXPECT_EQ(cycle(), (Posts{{reopened, 1}}));
        undelivered.clear();
        acknowledgeRefresh(RefreshedWindow::status, reopened, readShownState());
        EXPECT_EQ(cycle(), Posts{});
        windowRegistry.statusWindow.store(noWindow);
        cycle();
    }
}

TEST_F(RefreshPostTest, TheSettingsLineGoesOnlyToWindowsThatDoNotShowItYet) {
    windowRegistry.testWindow.store(testWin);
    auto linePosts = [this](int cycles) {
        const std::size_t before = ui.messages().size();
        for (int i = 0; i < cycles; ++i)
            cycle();
        std::vector<WindowHandle> to;
        const std::vector<RecordedMessage> all = ui.messages();
        for (std::size_t i = before; i < all.size(); ++i) {
            if (all[i].code == displayCode::settingsLineRebuilt)
                to.push_back(all[i].window);
        }
        return to;
    };
    using Windows = std::vector<WindowHandle>;
    EXPECT_EQ(linePosts(22), Windows{testWin});  // first built on the 22nd cycle
    EXPECT_EQ(linePosts(22 * 3), Windows{}) << "rebuilt the same";
    // A window opened later gets it with the next rebuild, also one opened again.
    windowRegistry.methodWindow.store(methodWin);
    EXPECT_EQ(linePosts(22), Windows{methodWin});
    windowRegistry.testWindow.store(noWindow);
    cycle();
    windowRegistry.testWindow.store(testWin);
    EXPECT_EQ(linePosts(22), Windows{testWin});
    // A changed line goes to both, the Test window first.
    instrumentState.config.backlashEnabled.store(1);
    EXPECT_EQ(linePosts(22), (Windows{testWin, methodWin}));
    EXPECT_EQ(linePosts(22), Windows{});
}

// The command line's stand-in for the windows follows the runner from the refresh.
TEST_F(RefreshPostTest, AWindowThatNeverSaysWhatItShowsIsRefreshedEveryCycle) {
    openAll();
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(cycle(), (Posts{{methodWin, 1}, {testWin, 1}, {statusWin, 1}}));
}

}  // namespace
}  // namespace plixa
