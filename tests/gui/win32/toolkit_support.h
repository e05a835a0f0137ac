/*
 * Lets a test act on real toolkit windows and read back what their handlers were told. A test
 * opens a dialog with a Probe as its handler, acts on it, runs the message loop with runUntil or
 * runFor where something arrives later, then looks at the Probe's records. The dialog owns its
 * Probe, so the test's plain pointer is good only until the dialog is destroyed. The toolkit must
 * have been started first, and it is shared by all tests, which is why TearDown resets it.
 */
#pragma once
// What the Win32 toolkit tests share: a started toolkit with a frame, a dialog that records what
// it is told, and running the message loop until a condition holds.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/start.h"
#include "platform/gui/toolkit.h"
#include "platform/gui/win32/win32_toolkit.h"
#include "res/dialogs.h"
#include "res/menu.h"
#include "res/picon.h"

namespace plixa::testing {

inline win32::Win32Toolkit& kit() {
    return *win32::win32Toolkit();
}

// Returns false once the limit has passed. The condition is tried before the clock, so one that
// already holds succeeds without processing any message.
inline bool runUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        kit().processEvents(20);
    }
    return true;
}

inline void runFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end)
        kit().processEvents(10);
}

struct Seen {
    int id;
    Notification notification;
    bool operator==(const Seen&) const = default;
};

class Probe : public Dialog {
  public:
    // Hands the test its pointer during construction, before the dialog can call any handler.
    explicit Probe(Probe** self) { *self = this; }
    ~Probe() override {
        if (gone)
            *gone = true;
    }
    void onCommand(int id, Notification n) override {
        seen.push_back({id, n});
        // Recorded first, so a cancel that closes the dialog is still noted.
        if (id == idCancel && closeOnCancel)
            destroy();
    }
    std::intptr_t onUser(int code, std::intptr_t arg) override {
        users.push_back(code);
        userThread = GetCurrentThreadId();
        // The sum lets a sender check that both values arrived: 5 and 2 give 7.
        return code + arg;
    }
    void onPaint(Painter& painter) override {
        if (paint)
            paint(painter);
    }
    std::vector<Seen> of(int id) const {
        std::vector<Seen> out;
        for (const Seen& s : seen) {
            if (s.id == id)
                out.push_back(s);
        }
        return out;
    }
    bool saw(int id, Notification n) const {
        for (const Seen& s : seen) {
            if (s.id == id && s.notification == n)
                return true;
        }
        return false;
    }

    std::vector<Seen> seen;
    std::vector<int> users;
    DWORD userThread = 0;
    bool closeOnCancel = false;
    // Set by the destructor, so the flag pointed to must outlive the Probe.
    bool* gone = nullptr;
    std::function<void(Painter&)> paint;
};

class Frame final : public FrameHandler {
  public:
    void onCommand(int id) override { commands.push_back(id); }
    std::intptr_t onUser(int code, std::intptr_t arg) override { return code * 1000 + arg; }
    void onDestroy() override { ++destroyed; }
    std::vector<int> commands;
    int destroyed = 0;
};

inline const FrameSpec frameSpec{"plixa", "PLIXA Version 20190516a", &res::menu1, res::picon};

// A frame for the dialogs to be owned by, and every window gone after each test.
class ToolkitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        frame = toolkit().createFrame(frameSpec, frameHandler);
        ASSERT_NE(frame, noWindow);
    }
    // The hooks go first, since they may refer to locals of the finished test body. The windows go
    // while frameHandler still exists, and the short run handles messages left in the queue.
    void TearDown() override {
        kit().setEnterHook(nullptr);
        kit().setOperator(nullptr);
        kit().destroyAll();
        runFor(std::chrono::milliseconds(20));
    }
    WindowHandle open(const DialogTemplate& t, Probe*& probe) {
        return toolkit().createDialog(t, std::make_unique<Probe>(&probe), frame);
    }
    HWND control(WindowHandle h, int id) { return kit().controlHwnd(h, id); }

    Frame frameHandler;
    WindowHandle frame = noWindow;
};

}  // namespace plixa::testing
