#include <gtest/gtest.h>

#include <sys/wait.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "comm/error_window.h"
#include "platform/gui/qt/qt_toolkit.h"
#include "platform/gui/toolkit.h"
#include "res/dialogs.h"
#include "res/menu.h"
#include "res/picon.h"
#include "tests/gui/support/gui_helpers.h"
#include "tests/gui/support/scripted_operator.h"

namespace plixa {
namespace {

struct Seen {
    int id;
    Notification notification;
    bool operator==(const Seen&) const = default;
};

// Records what the toolkit tells it; paints one lamp per entry of lamps.
class Probe : public Dialog {
  public:
    bool onInit() override {
        initHandle = handle();
        return true;
    }
    void onCommand(int id, Notification notification) override {
        seen.push_back({id, notification});
        if (id == idCancel && closeOnCancel)
            destroy();
    }
    std::intptr_t onUser(int code, std::intptr_t arg) override {
        users.push_back(code);
        userThread = std::this_thread::get_id();
        return code * 100 + arg;
    }
    void onPaint(Painter& painter) override {
        for (const auto& [rect, colour] : lamps)
            painter.rectangle(rect, colour);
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

    WindowHandle initHandle = noWindow;
    bool closeOnCancel = false;
    std::vector<Seen> seen;
    std::vector<int> users;
    std::thread::id userThread;
    std::vector<std::pair<PixelRect, Rgb>> lamps;
};

using testing::activate;
using testing::controlWidget;
using testing::settle;
using testing::spinUntil;

qt::QtToolkit& kit() {
    return testing::qtKit();
}

class ToolkitTest : public ::testing::Test {
  protected:
    WindowHandle open(const DialogTemplate& t, Probe*& probe) {
        auto dialog = std::make_unique<Probe>();
        probe = dialog.get();
        WindowHandle h = toolkit().createDialog(t, std::move(dialog), noWindow);
        opened.push_back(h);
        return h;
    }
    void TearDown() override {
        for (WindowHandle h : opened) {
            if (Dialog* d = toolkit().dialog(h))
                d->destroy();
        }
        settle();
    }
    std::vector<WindowHandle> opened;
};

TEST(DialogUnits, RoundToNearestPixel) {
    struct Case {
        int dlu, x, y;
    };
    for (Case c : {Case{0, 0, 0}, Case{1, 2, 2}, Case{2, 3, 3}, Case{3, 5, 5}, Case{4, 6, 7},
                   Case{8, 12, 13}, Case{12, 18, 20}, Case{260, 390, 423}, Case{192, 288, 312}}) {
        EXPECT_EQ(dluToPixelsX(c.dlu), c.x) << c.dlu;
        EXPECT_EQ(dluToPixelsY(c.dlu), c.y) << c.dlu;
    }
}

TEST_F(ToolkitTest, TemplateRendersControlsAtTheirPixelRects) {
    Probe* probe = nullptr;
    WindowHandle h = open(res::dialogPumpTest, probe);
    ASSERT_NE(h, noWindow);
    EXPECT_EQ(probe->initHandle, h);
    QWidget* w = kit().widget(h);
    EXPECT_EQ(w->size(), QSize(390, 312));
    EXPECT_EQ(w->windowTitle(), "Test");
    EXPECT_EQ(controlWidget<QLineEdit>(h, 2004)->geometry(), QRect(60, 91, 57, 20));
    EXPECT_EQ(controlWidget<QPushButton>(h, 2005)->geometry(), QRect(23, 276, 66, 20));
    EXPECT_EQ(controlWidget<QPushButton>(h, idCancel)->text(), "Quit");
    const QRect combo = controlWidget<QComboBox>(h, 2003)->geometry();
    EXPECT_EQ(combo.topLeft(), QPoint(258, 91));
    EXPECT_EQ(combo.width(), 69);
    EXPECT_LE(combo.height(), dluToPixelsY(100));
    EXPECT_FALSE(w->windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
    for (QPushButton* b : w->findChildren<QPushButton*>()) {
        EXPECT_FALSE(b->autoDefault()) << b->text().toStdString();
    }

    Probe* init = nullptr;
    WindowHandle initWindow = open(res::dialogInit, init);
    EXPECT_FALSE(kit().widget(initWindow)->windowFlags() & Qt::WindowCloseButtonHint);
}

TEST_F(ToolkitTest, EditsReportEveryChangeAndLosingTheFocus) {
    Probe* p = nullptr;
    WindowHandle h = open(res::dialogPumpTest, p);
    ASSERT_TRUE(activate(h));
    p->seen.clear();

    p->setText(2004, "  10");
    EXPECT_EQ(p->of(2004), (std::vector<Seen>{{2004, Notification::editChange}}));
    p->setText(2004, "  10");  // the same text again still reports
    EXPECT_EQ(p->of(2004).size(), 2u);

    p->setFocus(2004);
    QTest::keyClick(controlWidget<QLineEdit>(h, 2004), Qt::Key_End);
    QTest::keyClicks(controlWidget<QLineEdit>(h, 2004), "5");
    EXPECT_EQ(p->of(2004).back(), (Seen{2004, Notification::editChange}));
    char text[50];
    p->getText(2004, text, sizeof text);
    EXPECT_STREQ(text, "  105");
    char small[4];
    EXPECT_EQ(p->getText(2004, small, sizeof small), 3u);
    EXPECT_STREQ(small, "  1");

    p->seen.clear();
    p->setFocus(2008);
    EXPECT_TRUE(p->saw(2004, Notification::editKillFocus));
    EXPECT_TRUE(p->saw(2008, Notification::editSetFocus));
    EXPECT_FALSE(p->saw(2008, Notification::editKillFocus));
}

TEST_F(ToolkitTest, SelectionChangesAreReportedOnlyForTheOperator) {
    Probe* p = nullptr;
    WindowHandle h = open(res::dialogPumpTest, p);
    ASSERT_TRUE(activate(h));
    for (const char* unit : {"Second", "Minute", "Hour"})
        p->addItem(2003, unit);
    EXPECT_EQ(p->selection(2003), -1);  // adding selects nothing
    p->setSelection(2003, 1);
    EXPECT_EQ(p->selection(2003), 1);
    p->clearItems(2002);
    p->seen.clear();

    p->setFocus(2003);
    QTest::keyClick(controlWidget<QComboBox>(h, 2003), Qt::Key_Down);
    EXPECT_EQ(p->selection(2003), 2);
    EXPECT_EQ(p->of(2003), (std::vector<Seen>{{2003, Notification::selChange}}));
    char item[16];
    p->getItemText(2003, 2, item, sizeof item);
    EXPECT_STREQ(item, "Hour");

    Probe* m = nullptr;
    WindowHandle method = open(res::dialogMethod, m);
    ASSERT_TRUE(activate(method));
    EXPECT_EQ(m->addItem(4200, " 2 b"), 0);
    EXPECT_EQ(m->addItem(4200, " 1 a"), 0);
    EXPECT_EQ(m->addItem(4200, " 3 C"), 2);
    m->setSelection(4200, 2);
    m->deleteItem(4200, 1);
    EXPECT_EQ(m->insertItem(4200, 1, " 2 B"), 1);
    EXPECT_EQ(m->itemCount(4200), 3);
    EXPECT_TRUE(m->of(4200).empty());

    auto* list = controlWidget<QListWidget>(method, 4200);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());
    EXPECT_EQ(m->selection(4200), 0);
    EXPECT_EQ(m->of(4200), (std::vector<Seen>{{4200, Notification::selChange}}));
}

// The list reports what the operator does to its selection, and nothing else.
TEST_F(ToolkitTest, ListReportsExactlyTheOperatorsSelectionChanges) {
    Probe* m = nullptr;
    WindowHandle h = open(res::dialogMethod, m);
    ASSERT_TRUE(activate(h));
    for (const char* line : {" 1 a", " 2 b", " 3 c", " 4 d"})
        m->addItem(4200, line);
    auto* list = controlWidget<QListWidget>(h, 4200);
    const auto click = [&](int row, Qt::KeyboardModifiers keys = {}) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, keys,
                          list->visualItemRect(list->item(row)).center());
    };
    const auto reports = [&] { return m->of(4200).size(); };

    m->setFocus(4006);
    QTest::keyClick(controlWidget<QPushButton>(h, 4006), Qt::Key_Tab);
    ASSERT_TRUE(list->hasFocus());
    EXPECT_EQ(reports(), 0u) << "focus by Tab selects nothing";
    EXPECT_EQ(m->selection(4200), -1);

    click(0);
    EXPECT_EQ(reports(), 1u) << "a click on the current line 0 selects it";
    EXPECT_EQ(m->selection(4200), 0);
    click(0);
    EXPECT_EQ(reports(), 1u) << "the same line again changes nothing";

    click(0, Qt::ControlModifier);
    EXPECT_EQ(m->selection(4200), -1);
    EXPECT_EQ(reports(), 2u) << "Ctrl+click cleared the selection";

    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(reports(), 3u);
    const int chosen = m->selection(4200);
    EXPECT_GE(chosen, 0);

    // The program's calls are never reported, and an insert above the selection moves it
    // without making the operator's next click on the old row look like no change.
    m->insertItem(4200, 0, " 0 z");
    m->setSelection(4200, 2);
    m->deleteItem(4200, 3);
    m->setSelection(4200, -1);
    m->setSelection(4200, 1);
    EXPECT_EQ(reports(), 3u);
    click(2);
    EXPECT_EQ(reports(), 4u);
    EXPECT_EQ(m->selection(4200), 2);

    // A handler that puts the selection back (the Method window outside editing) is not
    // told about its own correction.
    struct PutBack final : Probe {
        void onCommand(int id, Notification n) override {
            Probe::onCommand(id, n);
            if (id == 4200)
                setSelection(4200, 1);
        }
    };
    auto owned = std::make_unique<PutBack>();
    PutBack* back = owned.get();
    WindowHandle other = toolkit().createDialog(res::dialogMethod, std::move(owned), noWindow);
    opened.push_back(other);
    ASSERT_TRUE(activate(other));
    for (const char* line : {" 1 a", " 2 b", " 3 c"})
        back->addItem(4200, line);
    back->setSelection(4200, 1);
    auto* otherList = controlWidget<QListWidget>(other, 4200);
    QTest::mouseClick(otherList->viewport(), Qt::LeftButton, {},
                      otherList->visualItemRect(otherList->item(2)).center());
    EXPECT_EQ(back->of(4200).size(), 1u);
    EXPECT_EQ(back->selection(4200), 1);
}

TEST_F(ToolkitTest, ListTopLineAndHiddenControls) {
    Probe* m = nullptr;
    WindowHandle h = open(res::dialogMethod, m);
    for (int i = 1; i <= 99; ++i) {
        char line[8];
        std::snprintf(line, sizeof line, "%2d", i);
        m->addItem(4200, line);
    }
    settle();
    EXPECT_EQ(m->topIndex(4200), 0);
    m->setTopIndex(4200, 40);
    EXPECT_EQ(m->topIndex(4200), 40);
    EXPECT_TRUE(m->of(4200).empty());

    m->setVisible(4106, false);
    EXPECT_FALSE(controlWidget(h, 4106)->isVisible());
    m->setVisible(4106, true);
    EXPECT_TRUE(controlWidget(h, 4106)->isVisible());
}

TEST_F(ToolkitTest, ButtonsReportClicksAndRadioGroupsStayExclusive) {
    Probe* m = nullptr;
    WindowHandle h = open(res::dialogMethod, m);
    m->setCheck(4010, true);
    m->setCheck(4101, true);
    EXPECT_TRUE(m->seen.empty());
    EXPECT_TRUE(m->isChecked(4010));

    QTest::mouseClick(controlWidget<QRadioButton>(h, 4104), Qt::LeftButton);
    EXPECT_TRUE(m->isChecked(4104));
    EXPECT_FALSE(m->isChecked(4101));
    m->setCheck(4104, false);  // the program may clear the whole group
    for (int id = 4101; id <= 4105; ++id)
        EXPECT_FALSE(m->isChecked(id)) << id;

    QTest::mouseClick(controlWidget<QCheckBox>(h, 4010), Qt::LeftButton);
    QTest::mouseClick(controlWidget<QPushButton>(h, 4004), Qt::LeftButton);
    EXPECT_FALSE(m->isChecked(4010));
    EXPECT_EQ(m->seen, (std::vector<Seen>{{4104, Notification::click},
                                          {4010, Notification::click},
                                          {4004, Notification::click}}));
}

TEST_F(ToolkitTest, EscAndCloseBoxGiveCancelAndEnterPressesOnlyAFocusedButton) {
    Probe* p = nullptr;
    WindowHandle h = open(res::dialogPumpTest, p);
    ASSERT_TRUE(activate(h));
    int enters = 0;
    toolkit().setEnterHook([&] { ++enters; });

    p->setFocus(2004);
    QTest::keyClick(controlWidget<QLineEdit>(h, 2004), Qt::Key_Return);
    p->setFocus(2010);
    QTest::keyClick(controlWidget<QCheckBox>(h, 2010), Qt::Key_Enter);
    EXPECT_EQ(p->of(idOk).size(), 2u);
    EXPECT_FALSE(p->isChecked(2010));
    p->setFocus(2005);
    QTest::keyClick(controlWidget<QPushButton>(h, 2005), Qt::Key_Return);
    EXPECT_EQ(enters, 3);  // the hook sees every Enter, the button's too
    EXPECT_EQ(p->of(2005), (std::vector<Seen>{{2005, Notification::click}}));
    EXPECT_EQ(p->of(idOk).size(), 2u);

    QTest::keyClick(controlWidget<QPushButton>(h, 2005), Qt::Key_Escape);
    EXPECT_EQ(p->of(idCancel).size(), 1u);
    kit().widget(h)->close();
    EXPECT_EQ(p->of(idCancel).size(), 2u);
    EXPECT_TRUE(toolkit().isWindow(h));  // the window decides whether it closes
    EXPECT_TRUE(kit().widget(h)->isVisible());

    p->closeOnCancel = true;
    toolkit().closeWindow(h);
    EXPECT_FALSE(toolkit().isWindow(h));
    EXPECT_EQ(toolkit().dialog(h), nullptr);
    toolkit().setEnterHook(nullptr);
}

TEST_F(ToolkitTest, EnterInTheTerminalsOutBoxReachesTheHook) {
    Probe* p = nullptr;
    WindowHandle h = open(res::dialogTerminal, p);
    ASSERT_TRUE(activate(h));
    int enters = 0;
    toolkit().setEnterHook([&] { ++enters; });
    p->setFocus(301);
    QTest::keyClick(controlWidget<QLineEdit>(h, 301), Qt::Key_Return);
    EXPECT_EQ(enters, 1);
    EXPECT_FALSE(p->saw(302, Notification::click));
    toolkit().setEnterHook(nullptr);
}

TEST_F(ToolkitTest, FramesOfferOnlyTheCloseBoxOfASystemMenu) {
    for (const DialogTemplate* t :
         {&res::dialogPumpTest, &res::dialogInit, &res::dialogError, &res::dialogTerminal,
          &res::dialogStatus, &res::dialogSetup, &res::dialogMethod}) {
        Probe* p = nullptr;
        WindowHandle h = open(*t, p);
        const Qt::WindowFlags flags = kit().widget(h)->windowFlags();
        const bool closeBox = (t->style & ds::systemMenu) != 0;
        EXPECT_EQ(flags.testFlag(Qt::WindowCloseButtonHint), closeBox) << t->name;
        EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                              Qt::WindowContextHelpButtonHint))
            << t->name;
        // A window manager that draws a close box anyway gets no say over a window without one.
        kit().widget(h)->close();
        EXPECT_EQ(p->saw(idCancel, Notification::click), closeBox) << t->name;
    }
}

TEST_F(ToolkitTest, TheErrorWindowClosesOnEnterOnItsCloseButton) {
    WindowHandle h =
        toolkit().createDialog(res::dialogError, std::make_unique<ErrorWindow>(), noWindow);
    ASSERT_TRUE(activate(h));
    toolkit().dialog(h)->setFocus(idCancel);
    QTest::keyClick(controlWidget<QPushButton>(h, idCancel), Qt::Key_Return);
    EXPECT_FALSE(toolkit().isWindow(h));
    settle();
}

TEST_F(ToolkitTest, TextPutIntoAnEditShowsItsStart) {
    Probe* p = nullptr;
    WindowHandle h = open(res::dialogPumpTest, p);
    auto* edit = controlWidget<QLineEdit>(h, 2004);
    for (bool focused : {false, true}) {
        if (focused) {
            ASSERT_TRUE(activate(h));
            p->setFocus(2004);
        }
        p->setText(2004, "20000000.0000");
        EXPECT_EQ(edit->cursorPosition(), 0) << focused;
    }
    // The operator's own typing still goes where the cursor is.
    edit->end(false);
    QTest::keyClicks(edit, "5");
    EXPECT_EQ(edit->text().toStdString(), "20000000.00005");
}

TEST_F(ToolkitTest, TheCaretStopsBlinkingAWhileAfterTheLastInput) {
    auto& blink = static_cast<qt::PlixaApplication*>(QCoreApplication::instance())->caretBlink;
    const int desktop = 1000;
    QApplication::setCursorFlashTime(desktop);
    Probe* p = nullptr;
    WindowHandle h = open(res::dialogPumpTest, p);
    ASSERT_TRUE(activate(h));
    p->setFocus(2004);
    auto* edit = controlWidget<QLineEdit>(h, 2004);
    auto* other = controlWidget<QLineEdit>(h, 2008);
    ASSERT_NE(other, nullptr);
    blink.setTimeout(std::chrono::milliseconds(100));
    auto held = [] { return spinUntil([] { return QApplication::cursorFlashTime() == 0; }); };

    // Each kind of input sets it blinking again at the rate it had.
    const std::vector<std::pair<const char*, std::function<void()>>> inputs = {
        {"key", [&] { QTest::keyClick(edit, Qt::Key_End); }},
        {"click", [&] { QTest::mouseClick(edit, Qt::LeftButton); }},
        {"focus", [&] { p->setFocus(other == QApplication::focusWidget() ? 2004 : 2008); }},
    };
    for (const auto& [name, input] : inputs) {
        ASSERT_TRUE(held()) << name;
        input();
        EXPECT_EQ(QApplication::cursorFlashTime(), desktop) << name;
    }

    // A flash time set while the caret is held is not undone by the next input, nor is a caret
    // that the desktop never lets blink.
    ASSERT_TRUE(held());
    QApplication::setCursorFlashTime(600);
    QTest::keyClick(edit, Qt::Key_End);
    EXPECT_EQ(QApplication::cursorFlashTime(), 600);
    QApplication::setCursorFlashTime(0);
    QTest::keyClick(edit, Qt::Key_End);
    settle();
    QTest::keyClick(edit, Qt::Key_End);
    EXPECT_EQ(QApplication::cursorFlashTime(), 0);

    blink.setTimeout(qt::CaretBlinkTimeout::standard);
    QApplication::setCursorFlashTime(desktop);
}

TEST_F(ToolkitTest, BoxesShowTheirCaptionAndNeverTheProgramsName) {
    toolkit().setOperator(nullptr);
    // An earlier test's quit leaves every nested loop returning at once until the main loop
    // has run again.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    for (const char* caption : {"fyi", ""}) {
        QString title;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                title = box->windowTitle();
                box->close();
            }
        });
        poll.start(10);
        kit().messageBox(noWindow, "Please close the Test window.", caption, MessageButtons::ok);
        EXPECT_EQ(title.trimmed().toStdString(), caption);
        // The window system would name an untitled window after the program.
        EXPECT_FALSE(title.isEmpty());
    }
}

TEST_F(ToolkitTest, HandlesAreNeverReusedAndPostsToClosedWindowsAreDropped) {
    Probe* first = nullptr;
    WindowHandle a = open(res::dialogError, first);
    ui().postUser(a, 1003, 0);
    first->closeOnCancel = true;
    ui().postCommand(a, idCancel);
    ui().postUser(a, 1004, 0);  // queued behind the close
    settle();
    EXPECT_FALSE(toolkit().isWindow(a));

    Probe* second = nullptr;
    WindowHandle b = open(res::dialogError, second);
    EXPECT_NE(b, a);
    EXPECT_GT(b, a);
    ui().postUser(a, 1003, 0);
    ui().postUser(b, 1020, 4);
    EXPECT_EQ(ui().sendUser(a, 1, 1), 0);
    EXPECT_EQ(ui().sendUser(b, 7, 3), 703);  // UI thread: called at once
    settle();
    EXPECT_EQ(second->users, (std::vector<int>{7, 1020}));
}

TEST_F(ToolkitTest, OtherThreadsSendAndAskTheOperatorOnTheUiThread) {
    testing::ScriptedOperator answers;
    answers.boxAnswers = {MessageAnswer::no};
    Probe* p = nullptr;
    WindowHandle h = open(res::dialogMethod, p);
    p->addItem(4200, "a");
    p->addItem(4200, "b");
    p->setCheck(4010, true);

    std::atomic<bool> done{false};
    std::intptr_t sent = 0;
    int checked = -1, selected = -2;
    MessageAnswer answer = MessageAnswer::ok;
    FileDialogResult file;
    answers.fileAnswers = {{true, "/tmp/flush.pmf", "flush.pmf"}};
    std::thread worker([&] {
        sent = ui().sendUser(h, 1000, 5);
        checked = ui().sendControl(h, 4010, ControlRequest::getCheck, 0);
        ui().sendControl(h, 4200, ControlRequest::setSelection, 1);
        selected = ui().sendControl(h, 4200, ControlRequest::getSelection, 0);
        answer = ui().messageBox(h, "Repeat?", "?", MessageButtons::yesNoCancel);
        file = ui().fileDialog({h, "", "*.pmf", true});
        done = true;
    });
    EXPECT_TRUE(spinUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(sent, 100005);
    EXPECT_EQ(p->userThread, std::this_thread::get_id());
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(selected, 1);
    EXPECT_TRUE(p->of(4200).empty());
    EXPECT_EQ(answer, MessageAnswer::no);
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].text, "Repeat?");
    EXPECT_EQ(answers.boxes[0].caption, "?");
    EXPECT_EQ(file.title, "flush.pmf");
    ASSERT_EQ(answers.fileRequests.size(), 1u);
    EXPECT_TRUE(answers.fileRequests[0].save);

    // A window that goes while a sender waits answers 0.
    p->destroy();
    std::thread late([&] { sent = ui().sendUser(h, 1000, 5); });
    late.join();
    EXPECT_EQ(sent, 0);
}

TEST_F(ToolkitTest, LampsArePaintedSolidWithAOnePixelOutline) {
    Probe* p = nullptr;
    WindowHandle h = open(res::dialogPumpTest, p);
    const Rgb green{0, 255, 0}, white{255, 255, 255};
    p->lamps = {{{69, 234, 79, 244}, white}, {{159, 234, 169, 244}, green}};
    p->invalidate({69, 234, 349, 244});
    QWidget* w = kit().widget(h);
    QImage image(w->size(), QImage::Format_RGB32);
    w->render(&image);
    struct Case {
        int x, y;
        QColor colour;
    };
    for (Case c : {Case{74, 239, Qt::white}, Case{164, 239, QColor(0, 255, 0)},
                   Case{159, 234, Qt::black}, Case{168, 243, Qt::black},
                   Case{160, 235, QColor(0, 255, 0)}, Case{169, 239, image.pixelColor(170, 239)}}) {
        EXPECT_EQ(image.pixelColor(c.x, c.y), c.colour) << c.x << "," << c.y;
    }
}

TEST_F(ToolkitTest, MultiLineEditRefusesTextBeyondItsLimit) {
    Probe* p = nullptr;
    WindowHandle h = open(res::dialogTerminal, p);
    const std::string line(98, 'x');
    for (int i = 0; i < 299; ++i)
        p->replaceSelection(300, line + "\r\n");
    EXPECT_FALSE(p->saw(300, Notification::editMaxText));
    p->replaceSelection(300, line + "\r\nrest");
    EXPECT_TRUE(p->saw(300, Notification::editMaxText));
    std::vector<char> text(40000);
    EXPECT_EQ(p->getText(300, text.data(), text.size()), 30000u);
    EXPECT_EQ(std::string(text.data() + 29900), line + "\r\n");

    // The operator cannot type past the limit either.
    ASSERT_TRUE(activate(h));
    p->setFocus(300);
    p->seen.clear();
    auto* in = controlWidget<QPlainTextEdit>(h, 300);
    QTextCursor start = in->textCursor();
    start.setPosition(0);
    in->setTextCursor(start);
    QTest::keyClicks(in, "ab");
    EXPECT_TRUE(p->saw(300, Notification::editMaxText));
    EXPECT_EQ(p->getText(300, text.data(), text.size()), 30000u);
    EXPECT_EQ(std::string(text.data(), 4), "xxxx");  // refused where it was typed
    EXPECT_EQ(std::string(text.data() + 29900), line + "\r\n");

    p->cutAllText(300);
    EXPECT_EQ(p->getText(300, text.data(), text.size()), 0u);
    EXPECT_TRUE(controlWidget<QPlainTextEdit>(h, 300)->toPlainText().isEmpty());
}

TEST_F(ToolkitTest, ProgressBarStepsWithinItsRange) {
    Probe* p = nullptr;
    WindowHandle h = open(res::dialogInit, p);
    p->addProgressBar(1, {10, 56, 230, 76});
    p->setProgressRange(1, 0, 26);
    p->setProgressStep(1, 1);
    for (int i = 0; i < 20; ++i)
        p->stepProgress(1);
    EXPECT_EQ(p->progressPosition(1), 20);
    EXPECT_EQ(kit().controlWidget(h, 1)->geometry(), QRect(10, 56, 220, 20));
    for (int i = 0; i < 7; ++i)
        p->stepProgress(1);
    EXPECT_EQ(p->progressPosition(1), 0);  // past the end it starts again
}

TEST_F(ToolkitTest, DialogMayDestroyItselfInsideAHandler) {
    Probe* p = nullptr;
    WindowHandle h = open(res::dialogError, p);
    p->closeOnCancel = true;
    QTest::mouseClick(controlWidget<QPushButton>(h, idCancel), Qt::LeftButton);
    EXPECT_FALSE(toolkit().isWindow(h));
    settle();  // the object is deleted here; ASan would see a late use
    EXPECT_EQ(kit().widget(h), nullptr);
}

class RecordingFrame : public FrameHandler {
  public:
    void onCreate(WindowHandle self) override { created = self; }
    void onCommand(int id) override { commands.push_back(id); }
    std::intptr_t onUser(int code, std::intptr_t arg) override { return code + arg; }
    void onDestroy() override { destroyed = true; }

    WindowHandle created = noWindow;
    std::vector<int> commands;
    bool destroyed = false;
};

TEST(Frame, MenuCommandsAndMessagesReachTheHandler) {
    RecordingFrame handler;
    const FrameSpec spec{"plixa", "PLIXA Version 20190516a", &res::menu1, res::picon};
    WindowHandle frame = toolkit().createFrame(spec, handler);
    EXPECT_EQ(handler.created, frame);
    auto* window = dynamic_cast<QMainWindow*>(qt::qtToolkit()->widget(frame));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "PLIXA Version 20190516a");
    EXPECT_FALSE(window->windowIcon().isNull());

    std::vector<std::string> texts;
    for (QAction* popup : window->menuBar()->actions()) {
        texts.push_back(popup->text().toStdString());
        for (QAction* item : popup->menu()->actions()) {
            texts.push_back(item->text().toStdString());
            item->trigger();
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"&Method", "&New", "&Open", "&Save", "Save &as...",
                                               "&Utility", "&Test", "&Setup", "&Initialize Pump",
                                               "&Terminal", "Status"}));
    EXPECT_EQ(handler.commands, (std::vector<int>{106, 103, 104, 105, 102, 100, 107, 110, 111}));

    ui().postCommand(frame, 102);
    EXPECT_EQ(ui().sendUser(frame, 1001, 2), 1003);
    settle();
    EXPECT_EQ(handler.commands.back(), 102);

    // A dialog owned by the frame sits at its client origin plus the template position.
    auto dialog = std::make_unique<Probe>();
    WindowHandle error = toolkit().createDialog(res::dialogError, std::move(dialog), frame);
    const QPoint client = window->centralWidget()->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(qt::qtToolkit()->widget(error)->pos(), client + QPoint(225, 163));

    // SIGTERM closes the frame as its close box does.
    toolkit().closeOnTerminationSignals(frame);
    std::raise(SIGTERM);
    EXPECT_TRUE(spinUntil([&] { return handler.destroyed; }));
    EXPECT_FALSE(toolkit().isWindow(frame));
    delete window;  // takes the owned dialog with it
    EXPECT_FALSE(toolkit().isWindow(error));
}

}  // namespace
}  // namespace plixa

namespace plixa {
namespace {

TEST_F(ToolkitTest, TabMovesThroughTheTabStopsInTemplateOrder) {
    Probe* p = nullptr;
    WindowHandle h = open(res::dialogPumpTest, p);
    ASSERT_TRUE(activate(h));
    p->setFocus(2004);
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        for (int id : {2004, 2002, 2003, 2008, 2009, 2010, 2005}) {
            if (p->hasFocus(id))
                order.push_back(id);
        }
    }
    EXPECT_EQ(order, (std::vector<int>{2002, 2003, 2008, 2009, 2010}));
}

TEST(Start, NumbersKeepTheirPointWhateverTheEnvironment) {
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    char text[16];
    std::snprintf(text, sizeof text, "%4.2f", 12.5);
    EXPECT_STREQ(text, "12.50");
}

// Runs this test program again with a changed environment; its exit code and what it printed.
std::pair<int, std::string> runWithout(const std::string& environment) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command =
        "env -u DISPLAY -u WAYLAND_DISPLAY " + environment + " '" + self + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    const int status = pipe ? pclose(pipe) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(Start, NoDisplayIsOneClearLineAndAFailedExit) {
    for (const char* environment : {"QT_QPA_PLATFORM=", "QT_QPA_PLATFORM=xcb DISPLAY=:97"}) {
        const auto [code, output] = runWithout(environment);
        EXPECT_NE(code, 0) << environment;
        EXPECT_NE(code, -1) << environment;  // ended, not killed by an abort
        EXPECT_NE(output.find("display"), std::string::npos) << output;
        const std::string lastLine = output.substr(output.rfind('\n', output.size() - 2) + 1);
        EXPECT_NE(lastLine.find("display"), std::string::npos) << output;
    }
}

}  // namespace
}  // namespace plixa

namespace plixa {
namespace {

// A window may move the focus away inside the report that it arrived.
class Bouncer : public Probe {
  public:
    void onCommand(int id, Notification notification) override {
        Probe::onCommand(id, notification);
        if (id == 300 && notification == Notification::editSetFocus)
            setFocus(301);
    }
};

TEST_F(ToolkitTest, FocusCanBePassedOnFromTheSetFocusReport) {
    auto owned = std::make_unique<Bouncer>();
    Bouncer* p = owned.get();
    WindowHandle h = toolkit().createDialog(res::dialogTerminal, std::move(owned), noWindow);
    opened.push_back(h);
    ASSERT_TRUE(activate(h));
    EXPECT_TRUE(p->hasFocus(301));  // the first tab stop, 300, passed it on at once
    QTest::mouseClick(controlWidget<QPlainTextEdit>(h, 300)->viewport(), Qt::LeftButton);
    EXPECT_TRUE(p->hasFocus(301));
    EXPECT_FALSE(p->hasFocus(300));
}

}  // namespace
}  // namespace plixa

namespace plixa {
namespace {

TEST_F(ToolkitTest, WindowHeightChangesWithoutMoving) {
    Probe* p = nullptr;
    WindowHandle h = open(res::dialogMethod, p);
    const PixelRect before = p->windowRect();
    EXPECT_GE(before.height(), dluToPixelsY(214));  // the client area plus any frame
    p->setWindowSize(before.width(), before.height() * 3 / 2);
    const PixelRect after = p->windowRect();
    EXPECT_EQ(after.height(), before.height() * 3 / 2);
    EXPECT_EQ(after.width(), before.width());
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    // The editor below the template's height shows once the window is taller.
    EXPECT_TRUE(kit().widget(h)->rect().contains(controlWidget(h, 4100)->geometry()));
}

}  // namespace
}  // namespace plixa
