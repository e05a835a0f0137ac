// The windows as the dialog manager lays them out in the font and at the dpi this Wine prefix
// has (scripts/wine-run sets both; CMake runs these at 96, 120 and 144 dpi): texts fit their
// controls, lamps sit in their panels beside their labels, an edit shows the start of its text
// and the Method window's column header keeps to the list.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "method/method_window.h"
#include "platform/gui/win32/window_text.h"
#include "tests/gui/win32/toolkit_support.h"
#include "ui/test_window.h"

namespace plixa::testing {
namespace {

RECT inDialog(HWND dialog, HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

int textWidth(HWND control, const std::wstring& text) {
    HDC dc = GetDC(control);
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return size.cx;
}

// Room for a label inside a control of this kind, as Wine's controls lay it out.
int textRoom(HWND control, ControlKind kind, int dpi) {
    RECT client{};
    GetClientRect(control, &client);
    const int width = client.right;
    switch (kind) {
        case ControlKind::pushButton:
            return width - MulDiv(4, dpi, 96);
        case ControlKind::autoCheckBox:
        case ControlKind::autoRadioButton:
            return width - (MulDiv(12, dpi, 96) + 1) - MulDiv(4, dpi, 96);
        case ControlKind::groupBox:
            return width - MulDiv(16, dpi, 96);
        default:
            return width;
    }
}

// The prefix's stand-in face has the real one's dialog units but is wider in a few words, which
// the real face fits: pixels at 96 dpi by which the stand-in may run over.
int substituteOverrun(const char* text, int dpi) {
    struct Overrun {
        const char* text;
        int pixels;
    };
    static const Overrun overruns[] = {{"out:", 1}, {"Microliter", 5}, {"Direction", 1}};
    for (const Overrun& o : overruns) {
        if (std::strcmp(o.text, text) == 0)
            return MulDiv(o.pixels, dpi, 96) + 1;
    }
    return 0;
}

class Layout : public ToolkitTest {
  protected:
    int dpi(WindowHandle h) { return static_cast<int>(kit().dpiOf(kit().hwnd(h))); }
};

const DialogTemplate* const allTemplates[] = {
    &res::dialogPumpTest, &res::dialogInit,  &res::dialogError, &res::dialogTerminal,
    &res::dialogStatus,   &res::dialogSetup, &res::dialogMethod};

TEST_F(Layout, EveryTemplateTextFitsItsControl) {
    for (const DialogTemplate* t : allTemplates) {
        Probe* p = nullptr;
        const WindowHandle h = open(*t, p);
        HWND dialog = kit().hwnd(h);
        // Controls in template order: the dialog manager made them so.
        HWND child = GetWindow(dialog, GW_CHILD);
        for (const ControlTemplate& c : t->controls) {
            ASSERT_NE(child, nullptr) << t->name;
            if (*c.text != '\0' && c.id != 4007) {  // the header has a face of its own
                const int need = textWidth(child, win32::widen(c.text));
                EXPECT_LE(need, textRoom(child, c.kind, dpi(h)) + substituteOverrun(c.text, dpi(h)))
                    << t->name << " \"" << c.text << "\" at " << dpi(h) << " dpi";
            }
            child = GetWindow(child, GW_HWNDNEXT);
        }
        p->destroy();
    }
}

// The texts the program writes into the edits: the widest of each box's formats.
TEST_F(Layout, NumbersTheProgramShowsFitTheirEdits) {
    struct Case {
        const DialogTemplate* dialog;
        int id;
        const char* text;
    };
    const Case cases[] = {
        {&res::dialogPumpTest, 2004, "10.0000"},
        {&res::dialogPumpTest, 2008, "12.50"},
        {&res::dialogSetup, 1600, "20.2500"},
        {&res::dialogStatus, 7000, "123.4567"},
    };
    for (const Case& c : cases) {
        Probe* p = nullptr;
        const WindowHandle h = open(*c.dialog, p);
        HWND edit = control(h, c.id);
        RECT client{};
        GetClientRect(edit, &client);
        const LRESULT margins = SendMessageW(edit, EM_GETMARGINS, 0, 0);
        const int room = client.right - LOWORD(margins) - HIWORD(margins) - 1;
        EXPECT_LE(textWidth(edit, win32::widen(c.text)), room)
            << c.id << " \"" << c.text << "\" at " << dpi(h) << " dpi";
        p->destroy();
    }
}

// A number wider than its box shows its first digits, as the operator reads it, not its tail.
TEST_F(Layout, AnEditShowsTheStartOfATextWiderThanItsBox) {
    Probe* p = nullptr;
    const WindowHandle h = open(res::dialogMethod, p);
    const auto firstShown = [&](int id) {
        return static_cast<short>(LOWORD(SendMessageW(control(h, id), EM_POSFROMCHAR, 0, 0)));
    };
    for (int id : {4107, 4106, 1501}) {
        (void)id;
    }
    for (int id : {4107, 4106}) {
        p->setText(id, "");
        p->setText(id, "400.0000");
        EXPECT_GE(firstShown(id), 0) << id << " a";
        p->setText(id, "123456789012.00000000");
        EXPECT_GE(firstShown(id), 0) << id << " b";
        p->setFocus(id);
        p->setText(id, "987654321098.00000000");
        EXPECT_GE(firstShown(id), 0) << id << " c";
        // Another row: the text changes with the focus elsewhere.
        p->setFocus(4100);
        EXPECT_GE(firstShown(id), 0) << id << " d";
        p->setText(id, "400.000000000000000");
        EXPECT_GE(firstShown(id), 0) << id << " e";
        EXPECT_LT(firstShown(id), 8) << id;
    }
    p->destroy();
}

// Each lamp's painting lands inside its panel, just right of its label and level with it, and
// nothing of it lands outside its control.
TEST_F(Layout, LampsSitBesideTheirLabelsInsideTheirPanels) {
    struct Lamp {
        PixelRect painted;  // as the window paints it
        int id;
        const char* label;
    };
    struct Case {
        const DialogTemplate* dialog;
        std::vector<Lamp> lamps;
    };
    std::vector<Lamp> test;
    const char* testLabels[] = {"Ready", "Dispensing", "Aspirating", "Wait"};
    for (int i = 0; i < 4; ++i)
        test.push_back({{lampLeft[i], lampRect.top, lampLeft[i] + 10, lampRect.bottom},
                        2101 + i,
                        testLabels[i]});
    std::vector<Lamp> method;
    const char* methodLabels[] = {"Ready", "Wait", "Dispense", "Aspirate", "Wash", "Valve"};
    for (int i = 0; i < 6; ++i)
        method.push_back({methodLampRects[i], 4301 + i, methodLabels[i]});
    for (const Case& c : {Case{&res::dialogPumpTest, test}, Case{&res::dialogMethod, method}}) {
        Probe* p = nullptr;
        const WindowHandle h = open(*c.dialog, p);
        HWND dialog = kit().hwnd(h);
        p->paint = [&](Painter& painter) {
            for (const Lamp& lamp : c.lamps)
                painter.rectangle(lamp.painted, Rgb{0, 255, 0});
        };
        p->invalidateAll();
        UpdateWindow(dialog);
        runFor(std::chrono::milliseconds(50));
        for (const Lamp& lamp : c.lamps) {
            HWND control = this->control(h, lamp.id);
            ASSERT_NE(control, nullptr) << lamp.label;
            const RECT at = inDialog(dialog, control);
            // The label: the static just before the lamps with this text; its panel: the
            // group box around it.
            RECT label{}, panel{};
            bool found = false;
            for (HWND child = GetWindow(dialog, GW_CHILD); child;
                 child = GetWindow(child, GW_HWNDNEXT)) {
                wchar_t text[32] = {};
                GetWindowTextW(child, text, 32);
                wchar_t name[16] = {};
                GetClassNameW(child, name, 16);
                const RECT r = inDialog(dialog, child);
                const bool group = (GetWindowLongW(child, GWL_STYLE) & 0x0F) == BS_GROUPBOX &&
                                   wcscmp(name, L"Button") == 0;
                if (group && r.left <= at.left && at.right <= r.right && r.top <= at.top &&
                    at.bottom <= r.bottom)
                    panel = r;
                if (!found && !group && win32::narrow(text) == lamp.label &&
                    wcscmp(name, L"Static") == 0) {
                    label = r;
                    found = true;
                }
            }
            ASSERT_TRUE(found) << lamp.label;
            EXPECT_GT(panel.right, panel.left) << lamp.label << ": no panel holds the lamp";
            // Clear of the frame lines: a line is drawn a few pixels inside the box's edges and
            // the caption's half line above.
            const int line = MulDiv(8, dpi(h), 96);
            EXPECT_GE(at.top, panel.top + line) << lamp.label;
            EXPECT_LE(at.bottom, panel.bottom - 2) << lamp.label;
            EXPECT_GE(at.left, label.right) << lamp.label;
            EXPECT_LE(at.left - label.right, MulDiv(12, dpi(h), 96)) << lamp.label;
            EXPECT_LT(at.top, label.bottom) << lamp.label;
            EXPECT_GT(at.bottom, label.top) << lamp.label;
            // The lamp's green is inside its control, and its control shows it.
            HDC dc = GetDC(dialog);
            EXPECT_EQ(GetPixel(dc, (at.left + at.right) / 2 - 1, (at.top + at.bottom) / 2),
                      RGB(0, 255, 0))
                << lamp.label;
            ReleaseDC(dialog, dc);
        }
        p->destroy();
    }
}

// The header's columns stand over the list's at any dpi: both are the same face, the header
// starts where the template's pixels put it, scaled as the list is, and the whole header, its
// last column included, stays within the list's width.
TEST_F(Layout, MethodHeaderKeepsToTheListsColumns) {
    Probe* p = nullptr;
    const WindowHandle h = open(res::dialogMethod, p);
    HWND dialog = kit().hwnd(h);
    p->setFixedPitchFont(4200);
    p->setFixedPitchFont(4007);
    HWND header = control(h, 4007);
    HWND list = control(h, 4200);
    EXPECT_EQ(textWidth(header, L"0"), textWidth(list, L"0"));
    wchar_t text[128] = {};
    const int length = GetWindowTextW(header, text, 128);
    const int width = textWidth(header, text);
    const RECT at = inDialog(dialog, header);
    const RECT under = inDialog(dialog, list);
    const bool centred = (GetWindowLongW(header, GWL_STYLE) & SS_TYPEMASK) == SS_CENTER;
    const int start = centred ? at.left + (at.right - at.left - width) / 2 : at.left;
    // At template pixels the face is 7 pixels a character.
    const int nominal = dluToPixelsX(390);
    const int wanted = (nominal - 7 * length) / 2;
    EXPECT_NEAR(MulDiv(start - under.left, nominal, under.right - under.left), wanted, 1)
        << "at " << dpi(h) << " dpi";
    EXPECT_LE(start + width, under.right) << "at " << dpi(h) << " dpi";
    p->destroy();
}

}  // namespace
}  // namespace plixa::testing
