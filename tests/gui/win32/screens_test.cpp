// Not a test of behaviour: with PLIXA_SCREENSHOT_DIR set, shows a few windows filled as in use
// and waits while tests/gui/win32/screenshots takes a picture of the screen.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "method/method_window.h"
#include "tests/gui/win32/toolkit_support.h"
#include "ui/test_window.h"

namespace plixa::testing {
namespace {

// The picture is taken by a handshake of two files in the folder: NAME.ready tells that the
// windows stand, NAME.taken that the picture is done. The wait for the second ends after 30 s, and
// its result is dropped, so a picture nobody takes does not fail the test. The folder variable
// must be set, as a null from getenv cannot become a path; SetUp sees to that.
void hold(const char* name) {
    const char* folder = std::getenv("PLIXA_SCREENSHOT_DIR");
    const std::filesystem::path ready =
        std::filesystem::path(folder) / (std::string(name) + ".ready");
    const std::filesystem::path taken =
        std::filesystem::path(folder) / (std::string(name) + ".taken");
    runFor(std::chrono::milliseconds(500));
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // wait begins.
    std::ofstream(ready) << name;
    runUntil([&] { return std::filesystem::exists(taken); }, std::chrono::seconds(30));
}

class Screens : public ToolkitTest {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once: neither the base SetUp nor the test's body runs,
        // so hold is not reached without a folder.
        if (!std::getenv("PLIXA_SCREENSHOT_DIR"))
            GTEST_SKIP() << "PLIXA_SCREENSHOT_DIR not set";
        ToolkitTest::SetUp();
    }
};

TEST_F(Screens, TestWindow) {
    Probe* p = nullptr;
    open(res::dialogPumpTest, p);
    p->setText(2011, "Pump: COM1  Valve: none  Model 100  Gearbox 1:1");
    p->setText(2004, "10");
    p->setText(2008, "50");
    for (const char* unit : {"uL/min", "uL/sec"})
        p->addItem(2002, unit);
    p->setSelection(2002, 0);
    for (const char* way : {"Dispense", "Aspirate"})
        p->addItem(2003, way);
    p->setSelection(2003, 0);
    p->addItem(2009, "uL");
    p->setSelection(2009, 0);
    p->paint = [](Painter& painter) {
        for (int i = 0; i < 4; ++i)
            painter.rectangle(
                PixelRect{lampLeft[i], lampRect.top, lampLeft[i] + 10, lampRect.bottom},
                i == 0 ? Rgb{0, 255, 0} : Rgb{255, 255, 255});
    };
    // Asks for a repaint after the painter is set; what was drawn before that shows no lamps.
    p->invalidateAll();
    hold("windows-test");
}

TEST_F(Screens, SetupAndTerminal) {
    Probe* setup = nullptr;
    open(res::dialogSetup, setup);
    for (int id : {1200, 1201}) {
        setup->addItem(id, "COM1");
        setup->addItem(id, "COM2");
        setup->setSelection(id, 0);
    }
    setup->addItem(1400, "1:1");
    setup->setSelection(1400, 0);
    setup->addItem(1401, "100");
    setup->setSelection(1401, 0);
    setup->setText(1600, "20.25");
    setup->setText(1501, "2.0");
    Probe* terminal = nullptr;
    const WindowHandle t = open(res::dialogTerminal, terminal);
    terminal->setText(300, "ZP\r\n>\r\nSL=405\r\n>");
    terminal->setText(301, "SL=0");
    const PixelRect r = terminal->windowRect();
    // Moved away from where it opened so that both windows show in the one picture.
    terminal->moveWindow(r.left + 520, r.top + 300);
    (void)t;
    hold("windows-setup-terminal");
}

TEST_F(Screens, MethodAndEditor) {
    Probe* p = nullptr;
    const WindowHandle h = open(res::dialogMethod, p);
    // The header and the rows are columns padded with blanks, which line up only when both have a
    // face with characters of one width.
    p->setFixedPitchFont(4007);
    p->setFixedPitchFont(4200);
    p->setText(2011, "Pump: COM1  Valve: COM2  Model 100  Gearbox 1:1");
    p->setText(4002, "Method: flush");
    p->setText(4003, "Status: Idle");
    const char* lines[] = {" 1   Aspirate        100.00      50.00           0               No",
                           " 2   Dispense        100.00      25.00           5               Yes",
                           " 3   Wash            20.00       100.00          0               No"};
    for (const char* line : lines)
        p->addItem(4200, line);
    // The edit boxes repeat the second row, 100.00, 25.00 and 5, as if that row were being edited.
    p->setText(4112, "2");
    p->setCheck(4102, true);
    p->setText(4106, "100.00");
    p->setText(4107, "25.00");
    p->setText(4108, "5");
    p->setCheck(4109, true);
    const PixelRect r = p->windowRect();
    // Enlarged to show the Method Edit group, as the main window does in edit mode.
    RECT full{0, 0, 400, 330};
    RECT normal{0, 0, 400, 214};
    MapDialogRect(kit().hwnd(h), &full);
    MapDialogRect(kit().hwnd(h), &normal);
    // Only the difference of the two heights is added, so the caption and frame already in
    // r.height() stay as they are. With a font whose vertical base unit is 13 pixels, 330 units
    // give 536 and 214 give 348: the window grows by 188.
    p->setWindowSize(r.width(), r.height() + full.bottom - normal.bottom);
    p->paint = [](Painter& painter) {
        for (int i = 0; i < 6; ++i)
            painter.rectangle(methodLampRects[i], i == 0 ? Rgb{0, 255, 0} : Rgb{255, 255, 255});
    };
    p->invalidateAll();
    hold("windows-method");
}

}  // namespace
}  // namespace plixa::testing
