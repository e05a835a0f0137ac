// Qt's keyword macros (slots, emit) would clash with names in the shared records and the simulator.
#define QT_NO_KEYWORDS

#include "method/method_window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPaintEvent>
#include <QTest>
#include <cstdio>
#include <string>
#include <vector>

#include "app/instrument_state.h"
#include "app/window_messages.h"
#include "comm/serial_port.h"
#include "method/method_editor.h"
#include "method/method_table.h"
#include "pump/calibration.h"
#include "pump/init_program.h"
#include "sim/sim_bench.h"
#include "tests/gui/support/gui_helpers.h"
#include "tests/gui/window_fixture.h"
#include "tests/method/method_rows.h"
#include "tests/support/pty_pair.h"
#include "tests/support/test_port.h"

namespace plixa::testing {
namespace {

using Lines = std::vector<std::string>;

const std::string header = ";...R7 pump method file...Do not edit!...\r\n";
const std::string flushFile = header + "Aspirate|100.0000|500.00|5|false\r\n" +
                              "Multi Valve|3|CW|0|true\r\n" + "Wash|10.0000|60.00|0|false\r\n";

// The main window as the program starts it, its Test window closed, with the Method menu's
// commands driven as the operator chooses them.
class MethodWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        startShell();
        ASSERT_TRUE(runEventsUntil([] { return windowRegistry.testWindow.load() != noWindow; }));
        toolkit().closeWindow(windowRegistry.testWindow.load());
        ASSERT_TRUE(runEventsUntil([] { return windowRegistry.testWindow.load() == noWindow; }));
    }

    static WindowHandle handle() { return windowRegistry.methodWindow.load(); }
    static MethodWindow* method() {
        return dynamic_cast<MethodWindow*>(toolkit().dialog(handle()));
    }
    static MethodMode mode() { return instrumentState.methodMode.load(); }
    static int current() { return instrumentState.currentStep.load(); }

    static std::string text(int id) {
        Text<256> buffer{};
        method()->getText(id, buffer);
        return std::string(textView(buffer));
    }
    static std::string caption() { return windowWidget(handle())->windowTitle().toStdString(); }
    static Lines listLines() {
        Lines lines;
        for (int i = 0; i < method()->itemCount(methodctl::stepList); ++i) {
            MethodLine line{};
            method()->getItemText(methodctl::stepList, i, line.data(), line.size());
            lines.emplace_back(line.data());
        }
        return lines;
    }
    static std::string row(int r) {
        const MethodRow& m = methodTable[static_cast<std::size_t>(r)];
        return std::string(textView(m.actionText)) + "|" + std::string(textView(m.volumeText)) +
               "|" + std::string(textView(m.rateText)) + "|" + std::string(textView(m.waitText)) +
               "|" + std::string(textView(m.eventText));
    }

    // The operator clicks a button, check box or radio button of the Method window.
    static void click(int id) {
        auto* button = controlWidget<QAbstractButton>(handle(), id);
        ASSERT_NE(button, nullptr) << id;
        button->click();
        settle();
    }
    // The operator types into an edit box, replacing what it held.
    static void type(int id, const char* typed) {
        auto* edit = controlWidget<QLineEdit>(handle(), id);
        ASSERT_NE(edit, nullptr) << id;
        edit->selectAll();
        edit->del();
        QTest::keyClicks(edit, typed);
        settle();
    }
    // The operator picks an entry of a list or a drop-down list.
    static void choose(int id, int index) {
        method()->setSelection(id, index);
        method()->onCommand(id, Notification::selChange);
        settle();
    }

    void newMethod() {
        shell_->onCommand(command::newMethod);
        ASSERT_NE(handle(), noWindow);
        ASSERT_TRUE(runEventsUntil(
            [] { return mode() == MethodMode::editing && text(editctl::rowNumber) == "1"; }));
    }

    // Opens a file through the Method menu; the scripted operator picks it in the dialog.
    void openFile(const std::string& name, const std::string& contents) {
        writeFile(dir_ / name, contents);
        operator_.fileAnswers.push_back({true, (dir_ / name).string(), name});
        shell_->onCommand(command::openMethod);
        ASSERT_NE(handle(), noWindow);
        ASSERT_TRUE(runEventsUntil([] { return text(methodctl::status) == "Status: Idle"; }));
        settle();
    }

    void editRows() {
        click(methodctl::edit);
        ASSERT_TRUE(runEventsUntil(
            [] { return mode() == MethodMode::editing && text(editctl::rowNumber) == "1"; }));
    }

    // Closes the method through its Close button, answering any question with `answer`.
    void pressClose(MessageAnswer answer = MessageAnswer::no) {
        operator_.boxAnswers.push_back(answer);
        click(methodctl::close);
        runEventsFor(std::chrono::milliseconds(30));
        operator_.boxAnswers.clear();
    }
};

TEST_F(MethodWindowTest, NewMethodOpensInTheEnlargedEditor) {
    newMethod();
    EXPECT_EQ(caption(), "");
    EXPECT_EQ(text(methodctl::name), "Method: ");
    EXPECT_EQ(text(methodctl::status), "Status: Editing");
    EXPECT_EQ(instrumentState.methodModified, 1);
    EXPECT_EQ(instrumentState.methodRowCount.load(), 99);
    EXPECT_EQ(listLines().size(), 99u);
    EXPECT_EQ(method()->selection(methodctl::stepList), 0);
    ASSERT_TRUE(
        runEventsUntil([] { return method()->windowRect().height() == methodExpandedHeight; }));
    EXPECT_GT(methodNormalHeight, 0);
    EXPECT_EQ(methodExpandedHeight, static_cast<int>(methodNormalHeight * 1.5f));

    // End Edit with no valid row leaves a method of no rows, at the normal height.
    click(editctl::endEdit);
    ASSERT_TRUE(
        runEventsUntil([] { return method()->windowRect().height() == methodNormalHeight; }));
    EXPECT_EQ(text(methodctl::status), "Status: Idle");
    EXPECT_EQ(instrumentState.methodRowCount.load(), 0);
    EXPECT_TRUE(listLines().empty());
}

TEST_F(MethodWindowTest, OpenedFileShowsItsNameAndNoSelection) {
    openFile("flush.pmf", flushFile);
    EXPECT_EQ(caption(), "flush.pmf");
    EXPECT_EQ(text(methodctl::name), "Method: flush");
    EXPECT_EQ(text(methodctl::status), "Status: Idle");
    EXPECT_EQ(listLines().size(), 3u);
    EXPECT_EQ(method()->selection(methodctl::stepList), -1);
    EXPECT_EQ(instrumentState.methodModified, 0);
    ASSERT_EQ(operator_.fileRequests.size(), 1u);
    EXPECT_EQ(operator_.fileRequests[0].filter, "*.pmf");
    EXPECT_FALSE(operator_.fileRequests[0].save);
    EXPECT_EQ(operator_.fileRequests[0].owner, frame_);

    // A second Open while the window is open does nothing, not even the dialog.
    shell_->onCommand(command::openMethod);
    shell_->onCommand(command::newMethod);
    EXPECT_EQ(operator_.fileRequests.size(), 1u);
    EXPECT_TRUE(operator_.boxes.empty());

    // Clicking a line outside the editor puts the selection back on the current step.
    choose(methodctl::stepList, 2);
    EXPECT_EQ(method()->selection(methodctl::stepList), -1);
    EXPECT_EQ(instrumentState.methodListSelection.load(), -1);
}

TEST_F(MethodWindowTest, SortedListKeepsRowOrder) {
    std::string file = header;
    for (int i = 1; i <= 12; ++i)
        file += "Wash|" + std::to_string(i) + ".0000|60.00|0|false\r\n";
    openFile("twelve.pmf", file);
    const Lines lines = listLines();
    ASSERT_EQ(lines.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        char number[4];
        std::snprintf(number, sizeof number, "%2d", i + 1);
        EXPECT_EQ(lines[static_cast<std::size_t>(i)].substr(0, 2), number);
        EXPECT_NE(lines[static_cast<std::size_t>(i)].find(std::to_string(i + 1) + ".0000"),
                  std::string::npos);
    }
    // A redrawn line goes back to its place.
    editRows();
    choose(methodctl::stepList, 9);
    type(editctl::volume, "3");
    EXPECT_EQ(listLines()[9].substr(0, 24), "10   Wash         3.0000");
    EXPECT_EQ(listLines()[8].substr(0, 2), " 9");
    EXPECT_EQ(method()->selection(methodctl::stepList), 9);
}

TEST_F(MethodWindowTest, OpenRefusalsAndBadFiles) {
    // The last path is the dialog's starting name; a refused file opens no window.
    writeFile(dir_ / "bad.pmf", header + "Wash|10.0000|60.00|0\r\n");
    operator_.fileAnswers.push_back({true, (dir_ / "bad.pmf").string(), "bad.pmf"});
    shell_->onCommand(command::openMethod);
    EXPECT_EQ(boxTexts(), Lines{"There was a problem with this file"});
    EXPECT_EQ(operator_.boxes[0].caption, "fyi");
    EXPECT_EQ(handle(), noWindow);
    EXPECT_EQ(instrumentState.methodRowCount.load(), 0);
    EXPECT_EQ(instrumentState.methodTitle, "bad.pmf");

    operator_.boxes.clear();
    shell_->onCommand(command::openMethod);  // cancelled
    ASSERT_EQ(operator_.fileRequests.size(), 2u);
    EXPECT_EQ(operator_.fileRequests[1].initialPath, (dir_ / "bad.pmf").string());
    EXPECT_EQ(handle(), noWindow);
    EXPECT_TRUE(operator_.boxes.empty());

    // During initialization neither Open nor New does anything.
    instrumentState.initializing.store(1);
    shell_->onCommand(command::openMethod);
    shell_->onCommand(command::newMethod);
    instrumentState.initializing.store(0);
    EXPECT_EQ(operator_.fileRequests.size(), 2u);
    EXPECT_EQ(handle(), noWindow);
    EXPECT_TRUE(operator_.boxes.empty());
}

TEST_F(MethodWindowTest, CloseAsksToSaveOnlyAfterEditingAndNeverWhileActive) {
    openFile("flush.pmf", flushFile);
    click(methodctl::run);
    EXPECT_EQ(mode(), MethodMode::active);
    pressClose();
    EXPECT_EQ(boxTexts(), Lines{"Please reset the running method first"});
    EXPECT_EQ(operator_.boxes[0].caption, "!");
    EXPECT_NE(handle(), noWindow);

    // Edit refuses while active; the editor's own controls do nothing outside it.
    operator_.boxes.clear();
    click(methodctl::edit);
    EXPECT_EQ(boxTexts(), Lines{"Please click on Reset before editing"});
    EXPECT_EQ(operator_.boxes[0].caption, "fyi");
    click(methodctl::reset);
    EXPECT_EQ(mode(), MethodMode::idle);
    EXPECT_EQ(current(), -1);
    // A worker cycle that read the step just before the Reset may still show it; the next one
    // puts the list right.
    EXPECT_TRUE(runEventsUntil([] { return instrumentState.methodListSelection.load() == -1; }));

    // Event is refused while either instrument moves; the runner reads Repeat without asking.
    for (Flag* busy : {&instrumentState.pumpBusy, &instrumentState.valveBusy}) {
        busy->store(1);
        click(methodctl::event);
        EXPECT_EQ(instrumentState.eventSignalled.load(), 0);
        busy->store(0);
    }
    click(methodctl::repeat);
    EXPECT_EQ(instrumentState.methodRepeatChecked.load(), 1);
    click(methodctl::repeat);
    EXPECT_EQ(instrumentState.methodRepeatChecked.load(), 0);

    // Close while editing ends the editor; the second Close asks, since editing changed it.
    editRows();
    operator_.boxes.clear();
    pressClose();
    EXPECT_TRUE(operator_.boxes.empty());
    EXPECT_EQ(mode(), MethodMode::idle);
    EXPECT_EQ(instrumentState.methodRowCount.load(), 3);
    pressClose(MessageAnswer::cancel);
    ASSERT_EQ(operator_.boxes.size(), 1u);
    EXPECT_EQ(operator_.boxes[0].text, "Do you want to save this method before closing?");
    EXPECT_EQ(operator_.boxes[0].caption, "?");
    EXPECT_EQ(operator_.boxes[0].buttons, MessageButtons::yesNoCancel);
    EXPECT_NE(handle(), noWindow);

    pressClose(MessageAnswer::no);
    EXPECT_EQ(handle(), noWindow);
    EXPECT_EQ(mode(), MethodMode::none);
    EXPECT_EQ(instrumentState.methodRowCount.load(), 0);
    EXPECT_EQ(current(), -1);
    EXPECT_EQ(row(0), "Aspirate|100.0000|500.00|5|false");
}

TEST_F(MethodWindowTest, YesSavesAndThenCloses) {
    openFile("flush.pmf", flushFile);
    editRows();
    click(editctl::endEdit);
    // Save while editing was refused; now Yes saves under the file's path and closes.
    pressClose(MessageAnswer::yes);
    ASSERT_TRUE(runEventsUntil([] { return handle() == noWindow; }));
    EXPECT_EQ(readFile(dir_ / "flush.pmf"), flushFile);
    EXPECT_EQ(instrumentState.methodModified, 0);
}

TEST_F(MethodWindowTest, SaveRefusedWhileEditingAndNewMethodGoesThroughSaveAs) {
    shell_->onCommand(command::saveMethod);  // no Method window: nothing
    shell_->onCommand(command::saveMethodAs);
    EXPECT_TRUE(operator_.boxes.empty());
    EXPECT_TRUE(operator_.fileRequests.empty());

    newMethod();
    for (int c : {command::saveMethod, command::saveMethodAs}) {
        operator_.boxes.clear();
        shell_->onCommand(c);
        EXPECT_EQ(boxTexts(), Lines{"Please exit Edit mode before saving"});
        EXPECT_EQ(operator_.boxes[0].caption, "fyi");
    }
    click(editctl::endEdit);

    // Yes to the question, then a cancelled Save as dialog: the window stays, and a later save
    // does not close it.
    pressClose(MessageAnswer::yes);
    ASSERT_TRUE(runEventsUntil([&] { return operator_.fileRequests.size() == 1; }));
    EXPECT_TRUE(operator_.fileRequests[0].save);
    EXPECT_EQ(operator_.fileRequests[0].filter, "*.pmf");
    EXPECT_EQ(instrumentState.closeAfterSave, 0);
    EXPECT_NE(handle(), noWindow);

    operator_.fileAnswers.push_back({true, (dir_ / "empty").string(), "empty"});
    shell_->onCommand(command::saveMethod);
    ASSERT_TRUE(runEventsUntil([&] { return operator_.fileRequests.size() == 2; }));
    ASSERT_TRUE(runEventsUntil([] { return caption() == "empty"; }));
    EXPECT_EQ(readFile(dir_ / "empty.pmf"), header);
    EXPECT_EQ(text(methodctl::name), "Method: empty");
    EXPECT_NE(handle(), noWindow);
}

TEST_F(MethodWindowTest, SaveAsForcesTheExtension) {
    openFile("flush.pmf", flushFile);
    std::filesystem::create_directory(dir_ / "my.folder");
    struct Case {
        std::string chosen;
        std::string title;
        std::string written;
        std::string shown;
    };
    // A long path is kept whole.
    const std::string deep = std::string(200, 'd');
    std::filesystem::create_directory(dir_ / deep);
    for (const Case& c : {Case{"run.old.txt", "run.old.txt", "run.pmf", "Method: run"},
                          Case{"my.folder/run", "run", "my.folder/run.pmf", "Method: run"},
                          Case{deep + "/" + deep + ".x", deep + ".x", deep + "/" + deep + ".pmf",
                               "Method: " + deep}}) {
        SCOPED_TRACE(c.chosen);
        operator_.fileAnswers.push_back({true, (dir_ / c.chosen).string(), c.title});
        shell_->onCommand(command::saveMethodAs);
        ASSERT_TRUE(runEventsUntil([&] { return caption() == c.title; }));
        EXPECT_EQ(readFile(dir_ / c.written), flushFile);
        EXPECT_EQ(instrumentState.methodPath, (dir_ / c.written).string());
        EXPECT_EQ(instrumentState.methodTitle, c.title);
        EXPECT_EQ(text(methodctl::name), c.shown);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "run.old.txt"));
    // Save writes to the path Save as chose.
    std::filesystem::remove(dir_ / "run.pmf");
    operator_.fileAnswers.push_back({true, (dir_ / "run.old.txt").string(), "run.old.txt"});
    shell_->onCommand(command::saveMethodAs);
    std::filesystem::remove(dir_ / "run.pmf");
    shell_->onCommand(command::saveMethod);
    EXPECT_EQ(readFile(dir_ / "run.pmf"), flushFile);
}

// The dialog asks about the name typed; the file written may be another one, which must not be
// replaced without asking.
TEST_F(MethodWindowTest, SaveAsAsksBeforeReplacingTheFileTheExtensionNames) {
    openFile("flush.pmf", flushFile);
    const std::string other = header + "Wash|1.0000|60.00|0|false\r\n";
    writeFile(dir_ / "rows99.pmf", other);

    // No goes back to the dialog at the name typed; cancelling it there ends the Save as.
    operator_.fileRequests.clear();
    operator_.fileAnswers.push_back({true, (dir_ / "rows99").string(), "rows99"});
    operator_.boxAnswers.push_back(MessageAnswer::no);
    shell_->onCommand(command::saveMethodAs);
    ASSERT_EQ(operator_.boxes.size(), 1u);
    EXPECT_EQ(operator_.boxes[0].text, "rows99.pmf already exists.\nDo you want to replace it?");
    EXPECT_EQ(operator_.boxes[0].buttons, MessageButtons::yesNo);
    ASSERT_EQ(operator_.fileRequests.size(), 2u);
    EXPECT_TRUE(operator_.fileRequests[1].save);
    EXPECT_EQ(operator_.fileRequests[1].initialPath, (dir_ / "rows99").string());
    EXPECT_EQ(readFile(dir_ / "rows99.pmf"), other);
    EXPECT_EQ(instrumentState.methodTitle, "flush.pmf");
    EXPECT_EQ(instrumentState.methodPath, (dir_ / "flush.pmf").string());

    // No, then another name in the dialog shown again: that one is written.
    operator_.fileAnswers.push_back({true, (dir_ / "rows99").string(), "rows99"});
    operator_.fileAnswers.push_back({true, (dir_ / "kept").string(), "kept"});
    operator_.boxAnswers.push_back(MessageAnswer::no);
    shell_->onCommand(command::saveMethodAs);
    EXPECT_EQ(operator_.fileRequests.size(), 4u);
    EXPECT_EQ(readFile(dir_ / "kept.pmf"), flushFile);
    EXPECT_EQ(readFile(dir_ / "rows99.pmf"), other);
    EXPECT_EQ(instrumentState.methodTitle, "kept");

    operator_.fileAnswers.push_back({true, (dir_ / "rows99").string(), "rows99"});
    operator_.boxAnswers.push_back(MessageAnswer::yes);
    shell_->onCommand(command::saveMethodAs);
    EXPECT_EQ(readFile(dir_ / "rows99.pmf"), flushFile);
    EXPECT_EQ(instrumentState.methodTitle, "rows99");

    // The name the dialog already asked about, or a file that is not there: no second question.
    operator_.boxes.clear();
    for (const char* typed : {"rows99.pmf", "fresh"}) {
        operator_.fileAnswers.push_back({true, (dir_ / typed).string(), typed});
        shell_->onCommand(command::saveMethodAs);
    }
    EXPECT_TRUE(operator_.boxes.empty());
    EXPECT_EQ(readFile(dir_ / "fresh.pmf"), flushFile);
}

// Yes to the close question, then No to replacing: the close waits for the name chosen next.
TEST_F(MethodWindowTest, NoToReplacingKeepsTheCloseThatASaveAsFollows) {
    newMethod();
    click(editctl::endEdit);
    const std::string other = header + "Wash|1.0000|60.00|0|false\r\n";
    writeFile(dir_ / "taken.pmf", other);
    operator_.fileAnswers.push_back({true, (dir_ / "taken").string(), "taken"});
    operator_.fileAnswers.push_back({true, (dir_ / "kept").string(), "kept"});
    operator_.boxes.clear();
    pressClose(MessageAnswer::yes);  // the question after it is answered No
    ASSERT_TRUE(runEventsUntil([] { return handle() == noWindow; }));
    EXPECT_EQ(boxTexts(), (Lines{"Do you want to save this method before closing?",
                                 "taken.pmf already exists.\nDo you want to replace it?"}));
    EXPECT_EQ(operator_.fileRequests.size(), 2u);
    EXPECT_EQ(readFile(dir_ / "taken.pmf"), other);
    EXPECT_EQ(readFile(dir_ / "kept.pmf"), header);
}

TEST_F(MethodWindowTest, FailedSaveIsReportedAndLosesNothing) {
    openFile("flush.pmf", flushFile);
    editRows();
    click(editctl::aspirate);  // row 1 stays an aspiration
    type(editctl::volume, "7");
    click(editctl::endEdit);
    ASSERT_EQ(row(0), "Aspirate|7.0000|500.00|5|false");

    // A file size limit stands in for a full disk: the header alone exceeds it.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 16;
    const sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    pressClose(MessageAnswer::yes);
    runEventsFor(std::chrono::milliseconds(100));
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);

    ASSERT_EQ(operator_.boxes.size(), 2u);
    EXPECT_EQ(operator_.boxes[1].text, "The method could not be saved.\nFile too large");
    EXPECT_EQ(operator_.boxes[1].caption, "Error");
    EXPECT_EQ(readFile(dir_ / "flush.pmf"), flushFile);
    EXPECT_NE(handle(), noWindow);
    EXPECT_EQ(instrumentState.methodModified, 1);
    EXPECT_EQ(instrumentState.closeAfterSave, 0);

    // Save as into a folder that does not exist: the method keeps its file and its name.
    operator_.boxes.clear();
    operator_.fileAnswers.push_back({true, (dir_ / "gone" / "x.pmf").string(), "x.pmf"});
    shell_->onCommand(command::saveMethodAs);
    ASSERT_EQ(operator_.boxes.size(), 1u);
    EXPECT_EQ(operator_.boxes[0].text, "The method could not be saved.\nNo such file or directory");
    EXPECT_EQ(instrumentState.methodTitle, "flush.pmf");
    EXPECT_EQ(instrumentState.methodPath, (dir_ / "flush.pmf").string());
    runEventsFor(std::chrono::milliseconds(30));
    EXPECT_EQ(caption(), "flush.pmf");

    // Once saving works again, nothing written was lost.
    shell_->onCommand(command::saveMethod);
    EXPECT_EQ(readFile(dir_ / "flush.pmf"), header + "Aspirate|7.0000|500.00|5|false\r\n" +
                                                "Multi Valve|3|CW|0|true\r\n" +
                                                "Wash|10.0000|60.00|0|false\r\n");
    EXPECT_EQ(instrumentState.methodModified, 0);
}

TEST_F(MethodWindowTest, EditorListsAllRowsAndMovesWithinThem) {
    openFile("flush.pmf", flushFile);
    editRows();
    const Lines lines = listLines();
    ASSERT_EQ(lines.size(), 99u);
    EXPECT_EQ(lines[0].substr(0, 13), " 1   Aspirate");
    EXPECT_EQ(lines[3].find_first_not_of(' ', 2), std::string::npos);
    EXPECT_EQ(lines[98].substr(0, 2), "99");
    EXPECT_EQ(text(editctl::rowNumber), "1");
    EXPECT_TRUE(method()->isChecked(editctl::aspirate));
    EXPECT_EQ(text(editctl::volume), "100.0000");
    EXPECT_EQ(text(editctl::rate), "500.0000");
    EXPECT_EQ(text(editctl::wait), "5");
    EXPECT_FALSE(method()->isChecked(editctl::event));

    // Run, Reset, Event, Edit and Repeat do nothing while editing.
    for (int id : {methodctl::run, methodctl::reset, methodctl::event, methodctl::edit})
        click(id);
    EXPECT_EQ(mode(), MethodMode::editing);
    EXPECT_EQ(instrumentState.eventSignalled.load(), 0);

    click(editctl::up);
    EXPECT_EQ(current(), 0);
    click(editctl::down);
    runEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(text(editctl::rowNumber), "2");
    EXPECT_TRUE(method()->isChecked(editctl::multiPos));
    EXPECT_EQ(method()->selection(editctl::position), 2);
    EXPECT_EQ(method()->selection(editctl::direction), 1);
    EXPECT_TRUE(method()->isChecked(editctl::event));
    EXPECT_EQ(method()->selection(methodctl::stepList), 1);

    // A blank row empties every box.
    choose(methodctl::stepList, 40);
    runEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(text(editctl::rowNumber), "41");
    for (int id : {editctl::aspirate, editctl::dispense, editctl::wash, editctl::multiPos,
                   editctl::twoPos, editctl::event})
        EXPECT_FALSE(method()->isChecked(id)) << id;
    EXPECT_EQ(text(editctl::volume), "");
    EXPECT_EQ(method()->itemCount(editctl::position), 0);
    EXPECT_EQ(row(40), "||||");

    for (int i = 0; i < 70; ++i)
        method()->onCommand(editctl::down, Notification::click);
    runEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(current(), 98);
    EXPECT_EQ(text(editctl::rowNumber), "99");
    EXPECT_EQ(method()->selection(methodctl::stepList), 98);
}

TEST_F(MethodWindowTest, EditorRowNinetyEightRulesAndRestructuring) {
    openFile("flush.pmf", flushFile);
    editRows();
    click(editctl::duplicate);
    EXPECT_EQ(row(0), "Aspirate|100.0000|500.00|5|false");
    EXPECT_EQ(row(1), "Aspirate|100.0000|500.00|5|false");
    EXPECT_EQ(row(2), "Multi Valve|3|CW|0|true");
    click(editctl::insert);
    EXPECT_EQ(row(0), "||||");
    EXPECT_EQ(row(1), "Aspirate|100.0000|500.00|5|false");
    click(editctl::remove);
    EXPECT_EQ(row(0), "Aspirate|100.0000|500.00|5|false");
    EXPECT_EQ(listLines().size(), 99u);
    EXPECT_EQ(listLines()[3].substr(0, 9), " 4   Wash");

    // With an action in row 98, Insert and Duplicate do nothing; Delete on line 99 neither.
    putRow(98, "Wash", "1", "60", "0", "false");
    click(editctl::insert);
    click(editctl::duplicate);
    EXPECT_EQ(row(0), "Aspirate|100.0000|500.00|5|false");
    EXPECT_EQ(row(4), "||||");
    EXPECT_EQ(row(98), "Wash|1|60|0|false");
    instrumentState.currentStep.store(98);
    click(editctl::remove);
    EXPECT_EQ(row(98), "Wash|1|60|0|false");
}

TEST_F(MethodWindowTest, EditorChangesAreWrittenAtOnce) {
    calibrate(0);
    openFile("flush.pmf", flushFile);
    editRows();
    // Filling the boxes of a row leaves its texts alone, even where they are not in the
    // program's own forms.
    putRow(5, "dispense", "1.23456", "100.5", "3", "yes");
    choose(methodctl::stepList, 5);
    runEventsFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(method()->isChecked(editctl::dispense));
    EXPECT_EQ(text(editctl::volume), "1.2346");
    EXPECT_EQ(text(editctl::rate), "100.5000");
    EXPECT_EQ(row(5), "dispense|1.23456|100.5|3|yes");

    type(editctl::volume, "-2.5x");
    EXPECT_EQ(row(5), "Dispense|-2.5000|100.50|3|true");
    EXPECT_EQ(method()->selection(methodctl::stepList), 5);
    EXPECT_EQ(listLines()[5].substr(0, 39), " 6   Dispense    -2.5000         100.50");

    // A rate above the maximum becomes the maximum's integer part, in the box and the row.
    const double maximum = instrumentState.maxFlowUlPerMin.load();
    const std::string whole = std::to_string(static_cast<long long>(maximum));
    type(editctl::rate, "99999999");
    EXPECT_EQ(text(editctl::rate), whole);
    EXPECT_EQ(row(5), "Dispense|-2.5000|" + whole + ".00|3|true");

    // The wait box takes digits only.
    type(editctl::wait, "1a2");
    EXPECT_EQ(text(editctl::wait), "12");
    EXPECT_EQ(row(5), "Dispense|-2.5000|" + whole + ".00|12|true");
    // A wait beyond the longest a step holds (40 days here) becomes the longest, as the rate.
    type(editctl::wait, "3456000");
    EXPECT_EQ(text(editctl::wait), "2147483");
    EXPECT_EQ(row(5), "Dispense|-2.5000|" + whole + ".00|2147483|true");
    type(editctl::wait, "12");
    click(editctl::event);
    EXPECT_EQ(row(5), "Dispense|-2.5000|" + whole + ".00|12|false");

    // Multi-Pos. and 2-Pos. start at their first position and direction.
    click(editctl::multiPos);
    EXPECT_EQ(row(5), "Multi Valve|1|Short|12|false");
    EXPECT_EQ(method()->itemCount(editctl::position), 16);
    EXPECT_EQ(method()->selection(editctl::position), 0);
    EXPECT_EQ(method()->selection(editctl::direction), 0);
    choose(editctl::position, 6);
    choose(editctl::direction, 2);
    EXPECT_EQ(row(5), "Multi Valve|7|CCW|12|false");
    click(editctl::twoPos);
    EXPECT_EQ(row(5), "2 Pos.Valve|1|Short|12|false");
    EXPECT_EQ(method()->itemCount(editctl::position), 2);
    choose(editctl::position, 1);
    EXPECT_EQ(row(5), "2 Pos.Valve|2|Short|12|false");
    EXPECT_NE(listLines()[5].find("pos.= B"), std::string::npos);
    // A valve row made into a pump row has no volume and no rate until they are typed.
    click(editctl::up);
    click(editctl::down);
    runEventsFor(std::chrono::milliseconds(20));
    click(editctl::wash);
    EXPECT_EQ(row(5), "Wash|0.0000|0.00|12|false");
}

TEST_F(MethodWindowTest, EndEditKeepsTheValidRowsInOrder) {
    openFile("flush.pmf", flushFile);
    editRows();
    putRow(3, "Dispense", "0", "60", "0", "false");        // no volume
    putRow(4, "Dispense", "5", "0", "0", "false");         // no rate
    putRow(5, "Dispense", "-5", "60", "0", "false");       // kept
    putRow(6, "Multi Valve", "4", "", "0", "false");       // no direction
    putRow(10, "2 Pos.Valve", "2", "Short", "1", "true");  // kept
    putRow(11, "Mix", "0", "CW", "0", "false");            // no position
    click(editctl::endEdit);
    EXPECT_EQ(instrumentState.methodRowCount.load(), 5);
    EXPECT_EQ(row(0), "Aspirate|100.0000|500.00|5|false");
    EXPECT_EQ(row(1), "Multi Valve|3|CW|0|true");
    EXPECT_EQ(row(2), "Wash|10.0000|60.00|0|false");
    EXPECT_EQ(row(3), "Dispense|-5|60|0|false");
    EXPECT_EQ(row(4), "2 Pos.Valve|2|Short|1|true");
    EXPECT_EQ(listLines().size(), 5u);
    EXPECT_EQ(current(), -1);
    EXPECT_EQ(instrumentState.methodModified, 1);
}

TEST_F(MethodWindowTest, HiddenEditorBoxesChangeNothingOutsideTheEditor) {
    openFile("flush.pmf", flushFile);
    const Lines before = listLines();
    auto* volume = controlWidget<QLineEdit>(handle(), editctl::volume);
    ASSERT_NE(volume, nullptr);
    volume->setFocus();
    QTest::keyClicks(volume, "55");
    type(editctl::rate, "9");
    click(editctl::dispense);
    click(editctl::insert);
    click(editctl::endEdit);
    settle();
    EXPECT_EQ(row(0), "Aspirate|100.0000|500.00|5|false");
    EXPECT_EQ(row(1), "Multi Valve|3|CW|0|true");
    EXPECT_EQ(instrumentState.methodRowCount.load(), 3);
    EXPECT_EQ(listLines(), before);
    EXPECT_EQ(mode(), MethodMode::idle);
}

TEST_F(MethodWindowTest, LampsFollowTheIndicatorAndRepaintOnlyOnChange) {
    openFile("flush.pmf", flushFile);
    // The worker would change the code under the test.
    auto stopped = std::async(std::launch::async, [this] { worker_.stop(); });
    ASSERT_TRUE(runEventsUntil(
        [&] { return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    struct Case {
        std::int32_t code;
        int lit;  // index into methodLampRects, -1 none
    };
    for (const Case& c :
         {Case{0, -1}, Case{1, 3}, Case{2, 2}, Case{3, 1}, Case{4, 0}, Case{5, 4}, Case{6, 5}}) {
        SCOPED_TRACE(c.code);
        instrumentState.indicator.store(c.code);
        RecordingPainter painter;
        method()->onPaint(painter);
        ASSERT_EQ(painter.painted.size(), 6u);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(painter.painted[static_cast<std::size_t>(i)],
                      (PaintedRect{methodLampRects[i], i == c.lit ? methodLit : methodUnlit}));
        }
    }

    QWidget* surface = windowWidget(handle());
    const QRect lamps(methodLampRect.left, methodLampRect.top, methodLampRect.width(),
                      methodLampRect.height());
    method()->onUser(methodCode::refresh, 0);
    settle();
    PaintCounter painted(surface, lamps);
    for (int i = 0; i < 5; ++i) {
        method()->onUser(methodCode::refresh, 0);
        settle();
    }
    EXPECT_EQ(painted.count, 0);
    instrumentState.indicator.store(indicatorDispensing);
    method()->onUser(methodCode::refresh, 0);
    EXPECT_TRUE(spinUntil([&] { return painted.count > 0; }));
}

// The whole workflow against the simulated bench: write a method in the editor, save it, open it
// again and run it with Repeat and an Event press.
class MethodBenchWorkflowTest : public WindowTest {
  protected:
    void TearDown() override {
        stopShell();
        if (bench_)
            bench_->stop();
        bench_.reset();
        portMap_.reset();
        WindowTest::TearDown();
    }
    std::unique_ptr<PortMap> portMap_;
    std::unique_ptr<SimBench> bench_;
};

TEST_F(MethodBenchWorkflowTest, WriteSaveOpenAndRunAMethod) {
    portMap_ = std::make_unique<PortMap>();
    SimOptions options;
    options.portDir = portMap_->dir();
    options.speedFactor = 20;
    bench_ = std::make_unique<SimBench>(options);
    std::string error;
    ASSERT_TRUE(bench_->start(error)) << error;
    writeFile(dir_ / "setup.txt", "com_pump=0\r\ncom_valve=1\r\n");
    reopenTestAfterInit = 0;
    startShell();
    ASSERT_TRUE(instrumentState.pumpPort.isOpen());
    ASSERT_TRUE(instrumentState.valvePort.isOpen());
    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.testWindow.load() != noWindow; }));
    toolkit().closeWindow(windowRegistry.testWindow.load());
    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.testWindow.load() == noWindow; }));
    // The resident program reports the motions that pace the method.
    shell_->onCommand(command::initializePump);
    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.initWindow.load() != noWindow; }));
    ASSERT_TRUE(runEventsUntil([] {
        return instrumentState.initializing.load() == 0 &&
               windowRegistry.initWindow.load() == noWindow;
    }));
    ASSERT_TRUE(runEventsUntil([&] { return bench_->pumpState().programRunning; }));

    // Writes the method in the editor.
    shell_->onCommand(command::newMethod);
    ASSERT_NE(windowRegistry.methodWindow.load(), noWindow);
    const auto method = [] {
        return dynamic_cast<MethodWindow*>(toolkit().dialog(windowRegistry.methodWindow.load()));
    };
    const auto click = [](int id) {
        controlWidget<QAbstractButton>(windowRegistry.methodWindow.load(), id)->click();
        settle();
    };
    const auto type = [](int id, const char* typed) {
        auto* edit = controlWidget<QLineEdit>(windowRegistry.methodWindow.load(), id);
        edit->selectAll();
        edit->del();
        QTest::keyClicks(edit, typed);
        settle();
    };
    ASSERT_TRUE(
        runEventsUntil([] { return instrumentState.methodMode.load() == MethodMode::editing; }));
    runEventsFor(std::chrono::milliseconds(50));
    click(editctl::dispense);
    type(editctl::volume, "10");
    type(editctl::rate, "300");
    type(editctl::wait, "1");
    click(editctl::down);
    runEventsFor(std::chrono::milliseconds(50));
    click(editctl::multiPos);
    method()->setSelection(editctl::position, 2);
    method()->onCommand(editctl::position, Notification::selChange);
    method()->setSelection(editctl::direction, 1);
    method()->onCommand(editctl::direction, Notification::selChange);
    click(editctl::event);
    click(editctl::endEdit);
    ASSERT_EQ(instrumentState.methodRowCount.load(), 2);

    const std::string path = (dir_ / "two.pmf").string();
    operator_.fileAnswers.push_back({true, path, "two.pmf"});
    shell_->onCommand(command::saveMethod);
    ASSERT_TRUE(runEventsUntil([] { return instrumentState.methodModified == 0; }));
    const std::string expected =
        header + "Dispense|10.0000|300.00|1|false\r\n" + "Multi Valve|3|CW|0|true\r\n";
    EXPECT_EQ(readFile(path), expected);
    click(methodctl::close);
    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.methodWindow.load() == noWindow; }));
    EXPECT_TRUE(operator_.boxes.empty());

    // Opens it again and runs it with Repeat.
    methodTable = MethodTable{};
    operator_.fileAnswers.push_back({true, path, "two.pmf"});
    shell_->onCommand(command::openMethod);
    ASSERT_NE(windowRegistry.methodWindow.load(), noWindow);
    ASSERT_TRUE(runEventsUntil([] { return instrumentState.currentStep.load() == -1; }));
    runEventsFor(std::chrono::milliseconds(200));
    const auto pumpLinesSince = [&](std::uint64_t before) {
        const SimPumpState pump = bench_->pumpState();
        return Lines(pump.lines.end() - static_cast<std::ptrdiff_t>(pump.linesTotal - before),
                     pump.lines.end());
    };
    const std::uint64_t before = bench_->pumpState().linesTotal;
    // The valve has had the CR byte of the start-up.
    const std::size_t valveBefore = bench_->valveState().lines.size();
    const auto valveLines = [&] {
        const Lines all = bench_->valveState().lines;
        return Lines(all.begin() + static_cast<std::ptrdiff_t>(valveBefore), all.end());
    };
    click(methodctl::repeat);
    click(methodctl::run);

    // The dispense, its wait, then the valve step holds for Event.
    const auto heldForEvent = [] {
        return instrumentState.currentStep.load() == 0 && instrumentState.pumpBusy.load() == 0 &&
               instrumentState.waitCountdownMs.load() == 0;
    };
    ASSERT_TRUE(runEventsUntil([&] { return pumpLinesSince(before).size() == 2; }));
    ASSERT_TRUE(runEventsUntil(heldForEvent));
    runEventsFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(valveLines().empty());
    EXPECT_EQ(method()->selection(methodctl::stepList), 0);
    click(methodctl::event);
    ASSERT_TRUE(runEventsUntil([&] { return valveLines().size() == 1; }));
    // Repeat goes on with the dispense, then holds again.
    ASSERT_TRUE(runEventsUntil([&] { return pumpLinesSince(before).size() == 4; }));
    ASSERT_TRUE(runEventsUntil(heldForEvent));
    click(methodctl::reset);
    ASSERT_TRUE(runEventsUntil([&] { return pumpLinesSince(before).size() == 5; }));

    const double countsPerUl = instrumentState.countsPerUl.load();
    const std::string velocity = "VM=" + std::to_string(static_cast<long long>(countsPerUl * 5));
    const std::string move = "MR=" + std::to_string(static_cast<long long>(countsPerUl * 10));
    EXPECT_EQ(pumpLinesSince(before), (Lines{velocity, move, velocity, move, "SL=0"}));
    EXPECT_EQ(valveLines(), Lines{"cw3"});
    EXPECT_EQ(bench_->valveState().position, 3);
    EXPECT_EQ(readFile(path), expected);
}

}  // namespace
}  // namespace plixa::testing
