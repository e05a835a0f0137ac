/*
 * Checks the Win32 toolkit against real windows, from the text conversions and the template bytes
 * up to dialogs, threads and the main frame. The ToolkitTest cases open a template with a Probe,
 * act on it through the toolkit's calls as the program would or through window messages as the
 * operator would, and compare what the Probe recorded or what Win32 reads back. Sent messages take
 * effect before the call returns, while posted ones and the final removal of a window need the
 * message loop, which is why some cases wait in runUntil. main starts one toolkit that all the
 * tests share.
 */
#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/gui/win32/win32_template.h"
#include "platform/gui/win32/window_text.h"
#include "tests/gui/win32/toolkit_support.h"

namespace plixa::testing {
namespace {

// A template added here comes under both the geometry test and the style test.
const DialogTemplate* const allTemplates[] = {
    &res::dialogPumpTest, &res::dialogInit,  &res::dialogError, &res::dialogTerminal,
    &res::dialogStatus,   &res::dialogSetup, &res::dialogMethod};

// Gives the control's outer rectangle in the dialog's client coordinates. A null source window
// means the screen, and the RECT is passed as its two corner points.
RECT inDialog(HWND dialog, HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// The conversion uses the dialog's own font, so the expected pixels follow the font and dpi in use
// and no pixel numbers need to be written into the tests.
RECT templateRect(HWND dialog, const DluRect& d) {
    RECT r{d.x, d.y, d.x + d.width, d.y + d.height};
    MapDialogRect(dialog, &r);
    return r;
}

// Dialog keys such as Tab, Enter and Esc are dealt with in the message loop, before a message is
// dispatched. The messages are therefore handed to processMessage; sent straight to the control
// they would miss that step.
void pressKey(HWND target, WPARAM key) {
    MSG down{target, WM_KEYDOWN, key, 1, 0, {}};
    kit().processMessage(down);
    // The two top bits tell that the key was down before and is now going up; the low part is a
    // repeat count of one.
    MSG up{target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u), 0, {}};
    kit().processMessage(up);
}

// Meant for the short texts of these tests: the buffer is 64 bytes, the terminator included.
std::string text(const Dialog& d, int id) {
    char buffer[64];
    d.getText(id, buffer, sizeof buffer);
    return buffer;
}

TEST(Text, Utf8RoundTripsAndStrayBytesStay) {
    // The last character takes four bytes in UTF-8 and a surrogate pair in UTF-16, so both
    // directions are tried beyond the 16-bit range.
    EXPECT_EQ(win32::widen("Sp\xC3\xBClung \xCE\xBCL \xF0\x9F\x92\xA7"),
              std::wstring(L"Sp\u00FClung \u03BCL \U0001F4A7"));
    EXPECT_EQ(win32::narrow(win32::widen("Sp\xC3\xBClung \xF0\x9F\x92\xA7")),
              "Sp\xC3\xBClung \xF0\x9F\x92\xA7");
    EXPECT_EQ(win32::widen("5 \xB5L"), std::wstring(L"5 \u00B5L"));  // not UTF-8: Latin-1
    char buffer[4];
    // Four bytes leave room for three and the terminator. Here the letter a and one two-byte
    // character fill them; in the next case two letters leave one byte, too little for the
    // character after them, and the count stays 2.
    EXPECT_EQ(win32::copyUtf8("a\xC3\xBC\xC3\xBC", buffer, sizeof buffer), 3u);
    EXPECT_EQ(win32::copyUtf8("ab\xC3\xBC", buffer, sizeof buffer), 2u);  // never half of one
}

TEST(Template, ItemsAreDwordAlignedAndCarryTheFont) {
    const std::vector<DWORD> bytes = win32::buildDialogTemplate(res::dialogPumpTest);
    // An extended dialog template opens with the words 1 and 0xFFFF, then the help id and the
    // extended style, a DWORD each. That puts the style in the fourth DWORD, bytes[3].
    const auto* words = reinterpret_cast<const WORD*>(bytes.data());
    EXPECT_EQ(words[0], 1);
    EXPECT_EQ(words[1], 0xFFFF);
    const DWORD style = bytes[3];
    EXPECT_TRUE(style & DS_SETFONT);
    EXPECT_TRUE(style & WS_CAPTION);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_VISIBLE));
    EXPECT_FALSE(win32::dialogStyle(res::dialogInit).style & WS_SYSMENU);
    // Each DWORD holds two UTF-16 units, hence the doubled count. The length is given because the
    // template has zeros inside, and the search includes the terminator so that a longer face name
    // would not match.
    const std::wstring all(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() * 2);
    EXPECT_NE(all.find(std::wstring(L"MS Sans Serif") + L'\0'), std::wstring::npos);
}

TEST_F(ToolkitTest, TemplateGeometryIsInDialogUnitsOfTheTemplatesFont) {
    RECT frameClient{};
    for (const DialogTemplate* t : allTemplates) {
        Probe* p = nullptr;
        const WindowHandle h = open(*t, p);
        ASSERT_NE(h, noWindow) << t->name;
        HWND dialog = kit().hwnd(h);
        // The font the dialog manager used is the template's.
        LOGFONTW font{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)), sizeof font,
                   &font);
        EXPECT_STREQ(font.lfFaceName, L"MS Sans Serif") << t->name;
        RECT client{};
        GetClientRect(dialog, &client);
        // A template's size is that of the client area; caption and frame come on top of it, so
        // GetClientRect is the one to compare.
        const RECT size = templateRect(dialog, {0, 0, t->rect.width, t->rect.height});
        EXPECT_EQ(client.right, size.right) << t->name;
        EXPECT_EQ(client.bottom, size.bottom) << t->name;
        // The frame is placed relative to the owner's client area, below its menu.
        RECT placed{};
        GetWindowRect(dialog, &placed);
        POINT ownerOrigin{0, 0};
        ClientToScreen(kit().hwnd(frame), &ownerOrigin);
        const RECT at = templateRect(dialog, {t->rect.x, t->rect.y, 0, 0});
        EXPECT_EQ(placed.left - ownerOrigin.x, at.left) << t->name;
        EXPECT_EQ(placed.top - ownerOrigin.y, at.top) << t->name;
        (void)frameClient;
        for (const ControlTemplate& c : t->controls) {
            if (c.id == -1 || c.id == 65529 || c.id == 65527)
                continue;  // repeated ids are never addressed
            HWND hwnd = control(h, c.id);
            ASSERT_NE(hwnd, nullptr) << t->name << " " << c.id;
            // The dialog manager converts a control's origin and size each on its own.
            const RECT place = templateRect(dialog, {c.rect.x, c.rect.y, 0, 0});
            // Rounding makes the separate steps matter. With a horizontal base unit of 6 pixels, x
            // 5 and width 5 are 7.5 pixels each and round to 8, so the right edge is at 16, while
            // converting 5 + 5 units at once would give 15.
            const RECT extent = templateRect(dialog, {0, 0, c.rect.width, c.rect.height});
            const RECT want{place.left, place.top, place.left + extent.right,
                            place.top + extent.bottom};
            const RECT got = inDialog(dialog, hwnd);
            EXPECT_EQ(got.left, want.left) << t->name << " " << c.id;
            EXPECT_EQ(got.top, want.top) << t->name << " " << c.id;
            EXPECT_EQ(got.right, want.right) << t->name << " " << c.id;
            // A closed drop-down list is one line high; the template's height includes its list.
            if (c.kind != ControlKind::dropDownList) {
                EXPECT_EQ(got.bottom, want.bottom) << t->name << " " << c.id;
            }
        }
        p->destroy();
    }
}

TEST_F(ToolkitTest, ControlsGetTheTemplatesStyles) {
    struct Case {
        const DialogTemplate* dialog;
        int id;
        LONG wanted;
    };
    const Case cases[] = {
        {&res::dialogStatus, 7000, ES_READONLY | ES_RIGHT},
        {&res::dialogMethod, 4108, ES_NUMBER | ES_RIGHT},
        {&res::dialogTerminal, 300, ES_MULTILINE | WS_VSCROLL | WS_HSCROLL | ES_WANTRETURN},
        {&res::dialogMethod, 4200, LBS_SORT | LBS_NOTIFY},
        {&res::dialogPumpTest, 2002, CBS_DROPDOWNLIST | WS_TABSTOP},
        {&res::dialogPumpTest, 2010, BS_AUTOCHECKBOX},
        {&res::dialogMethod, 4101, BS_AUTORADIOBUTTON | WS_GROUP},
    };
    for (const Case& c : cases) {
        Probe* p = nullptr;
        const WindowHandle h = open(*c.dialog, p);
        const LONG style = GetWindowLongW(control(h, c.id), GWL_STYLE);
        // Only the wanted bits are compared, since a control also carries others, such as
        // WS_CHILD.
        EXPECT_EQ(style & c.wanted, c.wanted) << c.id;
        if (c.id == 300) {
            EXPECT_EQ(SendMessageW(control(h, 300), EM_GETLIMITTEXT, 0, 0), multiLineTextLimit);
        }
        p->destroy();
    }
    for (const DialogTemplate* t : allTemplates) {
        Probe* p = nullptr;
        const WindowHandle h = open(*t, p);
        const LONG style = GetWindowLongW(kit().hwnd(h), GWL_STYLE);
        // Both sides are turned into bool first, because the template's flag and the Win32 bit
        // need not have the same value.
        EXPECT_EQ((style & WS_SYSMENU) != 0, (t->style & ds::systemMenu) != 0) << t->name;
        EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) << t->name;
        // A window without a close box cannot be closed through one (Alt+F4).
        SendMessageW(kit().hwnd(h), WM_CLOSE, 0, 0);
        // No messages are run between the close and this check, so the cancel has to reach the
        // Probe before SendMessage returns.
        EXPECT_EQ(p->saw(idCancel, Notification::click), (t->style & ds::systemMenu) != 0)
            << t->name;
        // The cancel alone leaves the window open, as closeOnCancel is not set, so the test still
        // has to destroy it.
        p->destroy();
    }
}

TEST_F(ToolkitTest, EditsReportEveryChangeAndLosingTheFocus) {
    Probe* p = nullptr;
    const WindowHandle h = open(res::dialogPumpTest, p);
    // Drops whatever opening the window recorded, so that the exact comparison below counts this
    // one change only.
    p->seen.clear();
    p->setText(2004, "12.5");
    EXPECT_EQ(p->of(2004), (std::vector<Seen>{{2004, Notification::editChange}}));
    EXPECT_EQ(text(*p, 2004), "12.5");
    p->seen.clear();
    // A character sent to the edit itself, as typing brings it, in contrast to the program's
    // setText above.
    SendMessageW(control(h, 2004), WM_CHAR, L'7', 1);
    EXPECT_TRUE(p->saw(2004, Notification::editChange));
    p->setFocus(2004);
    EXPECT_TRUE(p->hasFocus(2004));
    // Moving the focus has to be told twice, as a loss by the edit left and as a gain by the edit
    // entered.
    p->setFocus(2008);
    EXPECT_TRUE(p->saw(2004, Notification::editKillFocus));
    EXPECT_TRUE(p->saw(2008, Notification::editSetFocus));

    // The multi-line edit tells of the program's own text too.
    Probe* terminal = nullptr;
    const WindowHandle t = open(res::dialogTerminal, terminal);
    terminal->seen.clear();
    // The edit needs CR LF to break a line, so a bare LF goes in and comes back as the pair, with
    // a single change reported for the whole text.
    terminal->setText(300, "a\nb");
    EXPECT_EQ(terminal->of(300), (std::vector<Seen>{{300, Notification::editChange}}));
    EXPECT_EQ(text(*terminal, 300), "a\r\nb");
    (void)t;
}

TEST_F(ToolkitTest, SelectionChangesAreReportedOnlyForTheOperator) {
    Probe* p = nullptr;
    const WindowHandle h = open(res::dialogMethod, p);
    for (const char* line : {"3  Wash", "1  Aspirate", "2  Dispense"})
        p->addItem(4200, line);
    char first[32];
    p->getItemText(4200, 0, first, sizeof first);
    EXPECT_STREQ(first, "1  Aspirate");  // sorted
    p->setSelection(4200, 1);
    EXPECT_EQ(p->selection(4200), 1);
    // Inserted at 0 and deleted again, the line leaves the three sorted ones where they were, so
    // index 2 is still the third line for the click below.
    p->insertItem(4200, 0, "0  Wait");
    p->deleteItem(4200, 0);
    // Adding, selecting, inserting and deleting from the program have all gone by without a
    // report; otherwise a handler that fills its own list would be called back by it.
    EXPECT_TRUE(p->of(4200).empty());

    // The operator clicks the third line.
    RECT item{};
    // The place to click is asked of the list box, as the height of a line depends on font and
    // dpi.
    SendMessageW(control(h, 4200), LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&item));
    const LPARAM at = MAKELPARAM(item.left + 5, (item.top + item.bottom) / 2);
    SendMessageW(control(h, 4200), WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(control(h, 4200), WM_LBUTTONUP, 0, at);
    EXPECT_EQ(p->selection(4200), 2);
    EXPECT_TRUE(p->saw(4200, Notification::selChange));

    Probe* test = nullptr;
    const WindowHandle th = open(res::dialogPumpTest, test);
    test->addItem(2002, "uL/min");
    test->addItem(2002, "mL/min");
    EXPECT_EQ(test->selection(2002), -1);  // nothing chosen until someone chooses
    test->setSelection(2002, 0);
    EXPECT_EQ(text(*test, 2002), "uL/min");
    EXPECT_TRUE(test->of(2002).empty());
    // The arrow key stands for the operator: it moves the choice from 0 to 1 and, unlike
    // setSelection above, gives exactly one report.
    SendMessageW(control(th, 2002), WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(test->selection(2002), 1);
    EXPECT_EQ(test->of(2002), (std::vector<Seen>{{2002, Notification::selChange}}));
}

TEST_F(ToolkitTest, ButtonsReportClicksAndRadioGroupsStayExclusive) {
    Probe* p = nullptr;
    const WindowHandle h = open(res::dialogMethod, p);
    p->setCheck(4101, true);
    EXPECT_TRUE(p->of(4101).empty());
    // BM_CLICK goes through the button's own press and release, so the dialog is notified and the
    // automatic radio button clears the others of its group, here 4101.
    SendMessageW(control(h, 4102), BM_CLICK, 0, 0);
    EXPECT_TRUE(p->saw(4102, Notification::click));
    EXPECT_TRUE(p->isChecked(4102));
    EXPECT_FALSE(p->isChecked(4101));
    SendMessageW(control(h, 4010), BM_CLICK, 0, 0);
    EXPECT_TRUE(p->isChecked(4010));
    // The check box has changed its own state by the time the click is reported; a handler that
    // toggled it again would undo the operator's choice.
    EXPECT_EQ(p->of(4010), (std::vector<Seen>{{4010, Notification::click}}));
}

TEST_F(ToolkitTest, EscGivesCancelAndEnterPressesOnlyAFocusedButton) {
    Probe* p = nullptr;
    const WindowHandle h = open(res::dialogPumpTest, p);
    int enters = 0;
    // The hook refers to a local count, so it must not be called once this test has returned.
    kit().setEnterHook([&] { ++enters; });

    p->setFocus(2004);
    pressKey(control(h, 2004), VK_RETURN);
    p->setFocus(2010);
    pressKey(control(h, 2010), VK_RETURN);
    // One for Enter in the edit and one for Enter on the check box: both reach the dialog as idOk,
    // not as a click of the focused control.
    EXPECT_EQ(p->of(idOk).size(), 2u);
    EXPECT_FALSE(p->isChecked(2010));  // Enter on a check box presses nothing
    p->setFocus(2005);
    pressKey(control(h, 2005), VK_RETURN);
    // The hook runs for Enter wherever the focus is, so the button's press is counted as well. The
    // button reports its own click instead of idOk, which therefore stays at two.
    EXPECT_EQ(enters, 3);
    EXPECT_EQ(p->of(2005), (std::vector<Seen>{{2005, Notification::click}}));
    EXPECT_EQ(p->of(idOk).size(), 2u);

    pressKey(control(h, 2005), VK_ESCAPE);
    EXPECT_EQ(p->of(idCancel).size(), 1u);
    EXPECT_TRUE(toolkit().isWindow(h));  // the window decides whether it closes
    // From here the Probe answers a cancel by closing, so closeWindow can take effect.
    p->closeOnCancel = true;
    toolkit().closeWindow(h);
    EXPECT_FALSE(toolkit().isWindow(h));
    // Looking up a handle whose window is closed gives null, which a caller that kept the handle
    // can test for.
    EXPECT_EQ(toolkit().dialog(h), nullptr);
}

// A blank row of the method editor has no action chosen: Tab still reaches the action buttons
// between Delete and the volume box, and the arrows move among them.
TEST_F(ToolkitTest, TabReachesTheActionButtonsOfABlankRow) {
    Probe* p = nullptr;
    const WindowHandle h = open(res::dialogMethod, p);
    // Reads the real keyboard focus instead of asking the Probe, as it is the dialog manager that
    // moves it here.
    const auto focused = [&] { return GetDlgCtrlID(GetFocus()); };
    // As the editor shows a blank row; a radio button unchecked loses its tab stop to the
    // dialog manager.
    p->setCheck(4102, true);
    for (int id = 4101; id <= 4105; ++id)
        p->setCheck(id, false);
    p->setFocus(4114);
    pressKey(control(h, 4114), VK_TAB);
    EXPECT_EQ(focused(), 4101);
    // The key goes to whatever has the focus now, since the Tab before has moved it.
    pressKey(GetFocus(), VK_DOWN);
    EXPECT_EQ(focused(), 4102);
    // Tab treats the radio buttons as one stop: from 4102 it leaves the group for 4106 and does
    // not visit 4103 to 4105.
    pressKey(GetFocus(), VK_TAB);
    EXPECT_EQ(focused(), 4106);
    // With one chosen, Tab lands on it.
    p->setCheck(4103, true);
    p->setFocus(4114);
    pressKey(control(h, 4114), VK_TAB);
    EXPECT_EQ(focused(), 4103);
}

TEST_F(ToolkitTest, EnterInTheTerminalsOutBoxReachesTheHook) {
    Probe* p = nullptr;
    const WindowHandle h = open(res::dialogTerminal, p);
    int enters = 0;
    kit().setEnterHook([&] { ++enters; });
    p->setFocus(301);
    pressKey(control(h, 301), VK_RETURN);
    // One Enter calls the hook once, and the check below shows that it does not also press 302; a
    // press as well would act on the same key twice.
    EXPECT_EQ(enters, 1);
    EXPECT_FALSE(p->saw(302, Notification::click));
}

TEST_F(ToolkitTest, MultiLineEditRefusesTextBeyondItsLimit) {
    Probe* p = nullptr;
    const WindowHandle h = open(res::dialogTerminal, p);
    // Ten characters too many: the text stops at the limit and the Probe is told that it did.
    p->setText(300, std::string(multiLineTextLimit + 10, 'x'));
    EXPECT_EQ(GetWindowTextLengthW(control(h, 300)), multiLineTextLimit);
    EXPECT_TRUE(p->saw(300, Notification::editMaxText));
    // Cleared so that the next report can only come from the insertion into the box that is
    // already full.
    p->seen.clear();
    p->replaceSelection(300, "more");
    EXPECT_EQ(GetWindowTextLengthW(control(h, 300)), multiLineTextLimit);
    EXPECT_TRUE(p->saw(300, Notification::editMaxText));
}

TEST_F(ToolkitTest, ProgressBarStepsWithinItsRange) {
    Probe* p = nullptr;
    const WindowHandle h = open(res::dialogInit, p);
    // The bar is made at run time and placed in pixels; it is no part of the template, so its
    // class is checked first.
    p->addProgressBar(600, PixelRect{10, 40, 200, 56});
    wchar_t name[32] = {};
    GetClassNameW(control(h, 600), name, 32);
    EXPECT_STREQ(name, PROGRESS_CLASSW);
    p->setProgressRange(600, 0, 30);
    p->setProgressStep(600, 10);
    std::vector<int> positions;
    for (int i = 0; i < 5; ++i) {
        p->stepProgress(600);
        positions.push_back(p->progressPosition(600));
    }
    // Steps of 10 in the range 0 to 30: the third reaches the top, the fourth would pass it and
    // starts again at 0, and the fifth gives 10.
    EXPECT_EQ(positions, (std::vector<int>{10, 20, 30, 0, 10}));
}

TEST_F(ToolkitTest, LampsArePaintedSolidWithAOnePixelOutline) {
    Probe* p = nullptr;
    const WindowHandle h = open(res::dialogPumpTest, p);
    p->paint = [](Painter& painter) {
        painter.rectangle(PixelRect{30, 225, 45, 235}, Rgb{0, 255, 0});
    };
    p->invalidateAll();
    // Paints at once instead of when the loop next runs, so the pixels can be read straight away.
    UpdateWindow(kit().hwnd(h));
    HDC dc = GetDC(kit().hwnd(h));
    // The rectangle spans 30 to 45 across and 225 to 235 down: the first point is its corner, the
    // second lies in the middle and the third is just past its right edge.
    const COLORREF outline = GetPixel(dc, 30, 225);
    const COLORREF inside = GetPixel(dc, 37, 230);
    const COLORREF beyond = GetPixel(dc, 46, 230);
    ReleaseDC(kit().hwnd(h), dc);
    EXPECT_EQ(outline, RGB(0, 0, 0));
    EXPECT_EQ(inside, RGB(0, 255, 0));
    EXPECT_NE(beyond, RGB(0, 255, 0));
}

TEST_F(ToolkitTest, HandlesAreNeverReusedAndPostsToGoneWindowsAreDropped) {
    Probe* p = nullptr;
    bool gone = false;
    const WindowHandle first = open(res::dialogStatus, p);
    p->gone = &gone;
    p->destroy();
    EXPECT_FALSE(toolkit().isWindow(first));
    // The handle is dead as soon as destroy returns, but the Probe itself goes only while messages
    // run. Waiting for that makes the second window open when nothing of the first is left, the
    // moment a handle could be used again.
    ASSERT_TRUE(runUntil([&] { return gone; }));
    Probe* q = nullptr;
    const WindowHandle second = open(res::dialogStatus, q);
    q->seen.clear();
    EXPECT_NE(first, second);
    ui().postUser(first, 7, 1);
    ui().postCommand(first, 4);
    EXPECT_EQ(ui().sendUser(first, 7, 1), 0);
    // Posted last, to the living window, as a marker: once it has arrived, the posts to the old
    // handle have had their turn. The 50 ms after it leave time for a stray one.
    ui().postUser(second, 7, 1);
    ASSERT_TRUE(runUntil([&] { return !q->users.empty(); }));
    runFor(std::chrono::milliseconds(50));
    // One message only, and no command recorded, shows that nothing meant for the first window
    // landed in the second.
    EXPECT_EQ(q->users, std::vector<int>{7});
    EXPECT_TRUE(q->seen.empty());
}

TEST_F(ToolkitTest, DialogMayDestroyItselfInsideAHandler) {
    Probe* p = nullptr;
    bool gone = false;
    const WindowHandle h = open(res::dialogError, p);
    p->gone = &gone;
    p->closeOnCancel = true;
    // Taken while the handle is still valid, to follow the window itself after the toolkit has let
    // go of its handle.
    HWND window = kit().hwnd(h);
    // The message is sent, not posted, so the dialog closes itself while its own window procedure
    // is still on the stack.
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(idCancel, BN_CLICKED),
                 reinterpret_cast<LPARAM>(control(h, idCancel)));
    EXPECT_FALSE(toolkit().isWindow(h));
    // At this point the window need only be hidden and its handle dead. The Probe and the HWND
    // must last until the handler has returned, and go when the loop runs.
    EXPECT_FALSE(IsWindowVisible(window));
    ASSERT_TRUE(runUntil([&] { return gone; }));
    EXPECT_FALSE(IsWindow(window));
}

// Answers in the operator's place without showing anything: ok where that is the only button,
// otherwise no, and one fixed path for files. It keeps what it was asked and the thread of the
// last message box for the test to compare.
class Scripted final : public Operator {
  public:
    MessageAnswer messageBox(WindowHandle owner, std::string_view text, std::string_view caption,
                             MessageButtons buttons) override {
        boxes.push_back({owner, std::string(text), std::string(caption), buttons});
        thread = GetCurrentThreadId();
        return buttons == MessageButtons::ok ? MessageAnswer::ok : MessageAnswer::no;
    }
    FileDialogResult fileDialog(const FileDialogRequest& request) override {
        files.push_back(request);
        return {true, "C:\\data\\run.pmf", "run.pmf"};
    }
    struct Box {
        WindowHandle owner;
        std::string text, caption;
        MessageButtons buttons;
    };
    std::vector<Box> boxes;
    std::vector<FileDialogRequest> files;
    DWORD thread = 0;
};

TEST_F(ToolkitTest, OtherThreadsSendAndAskTheOperatorOnTheUiThread) {
    Scripted answerer;
    kit().setOperator(&answerer);
    Probe* p = nullptr;
    const WindowHandle h = open(res::dialogPumpTest, p);
    p->setCheck(2010, true);
    // The worker sets this last, after its plain results are written; the test reads those only
    // once it has seen it and joined the thread.
    std::atomic<bool> done{false};
    std::intptr_t sent = 0, frameSent = 0;
    int checked = -1;
    MessageAnswer answer = MessageAnswer::ok;
    FileDialogResult file;
    std::thread worker([&] {
        sent = ui().sendUser(h, 5, 2);
        frameSent = ui().sendUser(frame, 3, 4);
        checked = ui().sendControl(h, 2010, ControlRequest::getCheck, 0);
        answer = ui().messageBox(frame, "Save changes?", "?", MessageButtons::yesNoCancel);
        file = ui().fileDialog({frame, "C:\\data\\old.pmf", "*.pmf", true});
        done = true;
    });
    // The worker's calls are carried out on this thread, so it has to keep running messages until
    // they are done. Joining first would leave both threads waiting for each other.
    ASSERT_TRUE(runUntil([&] { return done.load(); }));
    worker.join();
    // Both arguments come back in the replies, 5 and 2 as 7 here and 3 and 4 as 3004 from the
    // frame, so they crossed between the threads whole.
    EXPECT_EQ(sent, 7);
    EXPECT_EQ(p->userThread, GetCurrentThreadId());
    EXPECT_EQ(frameSent, 3004);
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(answer, MessageAnswer::no);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.thread, GetCurrentThreadId());
    EXPECT_EQ(answerer.boxes[0].caption, "?");
    EXPECT_EQ(answerer.boxes[0].owner, frame);
    ASSERT_EQ(answerer.files.size(), 1u);
    EXPECT_EQ(answerer.files[0].filter, "*.pmf");
    EXPECT_TRUE(answerer.files[0].save);
    EXPECT_EQ(file.path, "C:\\data\\run.pmf");
    EXPECT_EQ(file.title, "run.pmf");
}

// The operator's real box stands over the window that asks, wherever that window is.
TEST_F(ToolkitTest, MessageBoxesOpenOverTheirWindow) {
    Probe* p = nullptr;
    const WindowHandle h = open(res::dialogSetup, p);
    RECT box{};
    // messageBox does not return until the box is answered, so a second thread has to find it by
    // its caption, measure it and press OK. It looks for up to 1000 times 10 ms.
    std::thread closer([&] {
        HWND found = nullptr;
        for (int i = 0; i < 1000 && !found; ++i) {
            found = FindWindowW(L"#32770", L"where");
            if (!found)
                Sleep(10);
        }
        if (!found)
            return;
        // Leaves the box time to reach its final place before it is measured.
        Sleep(200);
        GetWindowRect(found, &box);
        PostMessageW(found, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(ui().messageBox(h, "Over Setup?", "where", MessageButtons::ok), MessageAnswer::ok);
    closer.join();
    // The rectangle stays empty if the box was not found, and an empty one says nothing about the
    // place.
    ASSERT_GT(box.right, box.left);
    RECT owner{};
    GetWindowRect(kit().hwnd(h), &owner);
    // Left plus right is twice the centre, so a difference of 2 lets the centres be one pixel
    // apart, enough for the rounding of odd widths.
    EXPECT_LE(std::abs((box.left + box.right) - (owner.left + owner.right)), 2);
    EXPECT_LE(std::abs((box.top + box.bottom) - (owner.top + owner.bottom)), 2);
}

TEST(Frame, MenuTitleIconAndPlaceAndCommandsReachTheHandler) {
    Frame handler;
    const WindowHandle f = toolkit().createFrame(frameSpec, handler);
    HWND window = kit().hwnd(f);
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    EXPECT_STREQ(title, L"PLIXA Version 20190516a");
    HMENU menu = GetMenu(window);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(GetMenuItemCount(menu), 2);
    wchar_t item[32] = {};
    // Positions count from zero: the third entry of the second menu. The ampersand marks the
    // access key and is part of the stored text.
    GetMenuStringW(GetSubMenu(menu, 1), 2, item, 32, MF_BYPOSITION);
    EXPECT_STREQ(item, L"&Initialize Pump");
    EXPECT_EQ(GetMenuItemID(GetSubMenu(menu, 0), 3), 105u);
    EXPECT_NE(SendMessageW(window, WM_GETICON, ICON_SMALL, 0), 0);
    RECT area{}, placed{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    GetWindowRect(window, &placed);
    EXPECT_EQ(placed.left, area.left);
    EXPECT_EQ(placed.top, area.top);
    // The frame takes the left half of the work area, which leaves out the taskbar: an area 1024
    // pixels wide gives a frame of 512.
    EXPECT_EQ(placed.right - placed.left, (area.right - area.left) / 2);

    SendMessageW(window, WM_COMMAND, MAKEWPARAM(102, 0), 0);
    ui().postCommand(f, 110);
    // The sent command is handled before SendMessageW returns, while the posted one needs the
    // loop; that fixes the order 102, 110 below.
    ASSERT_TRUE(runUntil([&] { return handler.commands.size() == 2; }));
    EXPECT_EQ(handler.commands, (std::vector<int>{102, 110}));
    toolkit().closeWindow(f);
    EXPECT_EQ(handler.destroyed, 1);
    EXPECT_FALSE(toolkit().isWindow(f));
    // Closing the frame has already asked the loop to end, so run returns at once with 0; without
    // that request it would wait for messages forever.
    EXPECT_EQ(toolkit().run(), 0);  // the close ended the message loop
}

}  // namespace
}  // namespace plixa::testing

// The tests need a main of their own because the toolkit must be running before the first window
// is made. GoogleTest goes first and takes its own flags out of the arguments, so startToolkit
// sees only the rest.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string error;
    // Exit code 2 keeps a toolkit that did not start apart from failed tests, for which
    // RUN_ALL_TESTS gives 1.
    if (!plixa::startToolkit(argc, argv, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // The result is kept so that the toolkit can be stopped after the last test and before the
    // program ends.
    const int status = RUN_ALL_TESTS();
    plixa::stopToolkit();
    return status;
}
