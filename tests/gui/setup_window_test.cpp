// Qt's keyword macros (slots, emit) would clash with names in the shared records and the simulator.
#define QT_NO_KEYWORDS

#include "ui/setup_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/instrument_state.h"
#include "comm/error_window.h"
#include "comm/io_worker.h"
#include "comm/line_queue.h"
#include "comm/serial_port.h"
#include "pump/calibration.h"
#include "res/dialogs.h"
#include "tests/gui/window_fixture.h"
#include "tests/support/pty_pair.h"

namespace plixa::testing {
namespace {

std::string controlText(const Dialog& dialog, int id) {
    Text<256> text{};
    dialog.getText(id, text);
    return std::string(textView(text));
}

std::vector<std::string> items(const Dialog& dialog, int id) {
    std::vector<std::string> names;
    for (int i = 0; i < dialog.itemCount(id); ++i) {
        Text<32> name{};
        dialog.getItemText(id, i, name.data(), name.size());
        names.emplace_back(textView(name));
    }
    return names;
}

// Every port name leads somewhere known: the pseudo-terminals the test makes, or a missing
// device, so that the machine's own serial ports play no part.
class SetupWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        portMap_ = std::make_unique<PortMap>();
        for (int i = 0; i < portCount; ++i)
            ASSERT_TRUE(portMap_->link(i, dir_.string() + "/absent"));
        calibrate(0);
    }

    void TearDown() override {
        closeAllDialogs();
        for (PortSlot* slot : {&instrumentState.pumpPort, &instrumentState.valvePort})
            closePort(slot->get());
        WindowTest::TearDown();
        ptys_.clear();
        portMap_.reset();
    }

    // A pseudo-terminal on port index i.
    PtyPair& device(int i) {
        ptys_.push_back(std::make_unique<PtyPair>());
        EXPECT_TRUE(ptys_.back()->ok());
        EXPECT_TRUE(portMap_->link(i, ptys_.back()->slavePath()));
        return *ptys_.back();
    }

    static void holdPort(std::atomic<std::int32_t>& index, PortSlot& slot, int i) {
        PortHandle port = openPort(i, 6);
        ASSERT_NE(port, nullptr);
        slot.handle.store(port);
        index.store(i);
    }

    SetupWindow& open() {
        auto window = std::make_unique<SetupWindow>();
        SetupWindow* raw = window.get();
        windowRegistry.setupWindow.store(
            toolkit().createDialog(res::dialogSetup, std::move(window), noWindow));
        EXPECT_NE(windowRegistry.setupWindow.load(), noWindow);
        // The port lists are filled by the window's own messages, once it shows.
        EXPECT_TRUE(runEventsUntil([&] {
            return raw->itemCount(setupctl::pumpPort) > 0 &&
                   raw->itemCount(setupctl::valvePort) > 0;
        }));
        return *raw;
    }

    // The operator picks an entry of a list by its text.
    static void choose(Dialog& dialog, int id, const std::string& name) {
        const std::vector<std::string> names = items(dialog, id);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                dialog.setSelection(id, static_cast<int>(i));
                dialog.onCommand(id, Notification::selChange);
                return;
            }
        }
        ADD_FAILURE() << name << " is not offered";
    }

    static void apply(Dialog& dialog) { dialog.onCommand(setupctl::apply, Notification::click); }

    std::vector<std::pair<std::string, std::string>> boxes() const {
        std::vector<std::pair<std::string, std::string>> shown;
        for (const ShownBox& box : operator_.boxes)
            shown.emplace_back(box.text, box.caption);
        return shown;
    }

    std::unique_ptr<PortMap> portMap_;
    std::vector<std::unique_ptr<PtyPair>> ptys_;
};

TEST_F(SetupWindowTest, OpensWithTheConfigurationAndTheAvailablePorts) {
    InstrumentConfig& config = instrumentState.config;
    device(2);
    device(4);
    device(7);
    device(9);
    holdPort(config.pumpPortIndex, instrumentState.pumpPort, 4);
    // Another program holds COM10 exclusively: it is not offered, and it stays untouched.
    PortHandle foreign = openPort(9, 6);
    ASSERT_NE(foreign, nullptr);
    config.valvePortIndex.store(7);  // configured, but not open and not available
    PortHandle blocker = openPort(7, 6);
    ASSERT_NE(blocker, nullptr);
    config.gearbox.store(2);
    config.pumpModel.store(3);
    config.backlashEnabled.store(1);
    config.backlashUl.store(2.5);

    SetupWindow& setup = open();
    EXPECT_EQ(items(setup, setupctl::pumpPort), (std::vector<std::string>{"none", "COM3", "COM5"}));
    EXPECT_EQ(setup.selection(setupctl::pumpPort), 2);
    EXPECT_EQ(items(setup, setupctl::valvePort),
              (std::vector<std::string>{"none", "COM3", "COM5"}));
    EXPECT_EQ(setup.selection(setupctl::valvePort), 0);
    EXPECT_EQ(items(setup, setupctl::gearbox),
              (std::vector<std::string>{"GB-RTX1", "GB-RTX2", "GB-RTX3", "GB-RTX4"}));
    EXPECT_EQ(setup.selection(setupctl::gearbox), 2);
    EXPECT_EQ(items(setup, setupctl::pumpModel),
              (std::vector<std::string>{"4", "100", "628", "750"}));
    EXPECT_EQ(setup.selection(setupctl::pumpModel), 3);
    EXPECT_EQ(controlText(setup, setupctl::ulPerRev), "750.0000");
    EXPECT_FALSE(setup.isChecked(setupctl::useMeasured));
    EXPECT_TRUE(setup.isChecked(setupctl::backlashEnable));
    EXPECT_EQ(controlText(setup, setupctl::backlashUl), "2.500000");

    // The probe left the other program's port as it was: still its own, still working.
    EXPECT_EQ(openPort(9, 6), nullptr);
    const std::uint8_t byte = 'x';
    EXPECT_TRUE(foreign->write(&byte, 1));
    EXPECT_EQ(ptys_[3]->receive(1), "x");
    delete foreign;
    delete blocker;
}

TEST_F(SetupWindowTest, MeasuredFigureAndItsCheckBox) {
    InstrumentConfig& config = instrumentState.config;
    config.useMeasuredUlPerRev.store(1);
    config.pumpModel.store(1);
    SetupWindow& setup = open();
    EXPECT_EQ(controlText(setup, setupctl::ulPerRev), "100.5500");
    EXPECT_TRUE(setup.isChecked(setupctl::useMeasured));

    // A typed figure gives way to the stored one of the newly chosen model.
    setup.setText(setupctl::ulPerRev, "101");
    choose(setup, setupctl::pumpModel, "628");
    EXPECT_EQ(controlText(setup, setupctl::ulPerRev), "628.4360");

    setup.setCheck(setupctl::useMeasured, false);
    setup.onCommand(setupctl::useMeasured, Notification::click);
    EXPECT_EQ(controlText(setup, setupctl::ulPerRev), "628.0000");
    choose(setup, setupctl::pumpModel, "4");
    EXPECT_EQ(controlText(setup, setupctl::ulPerRev), "4.0000");

    // Unchecked, Apply ignores the box whatever it holds.
    setup.setText(setupctl::ulPerRev, "junk");
    apply(setup);
    EXPECT_TRUE(operator_.boxes.empty());
    EXPECT_EQ(config.pumpModel.load(), 0);
    EXPECT_EQ(config.useMeasuredUlPerRev.load(), 0);
    EXPECT_FLOAT_EQ(config.measuredUlPerRev[0].load(), 4.009f);
}

TEST_F(SetupWindowTest, MeasuredFigureWithinFivePercentOfNominalInSinglePrecision) {
    struct Case {
        const char* model;
        const char* typed;
        bool accepted;
    };
    const Case cases[] = {
        {"4", "4.2", true},         {"4", "3.8", false},
        {"100", "95", true},        {"100", "105", true},
        {"100", "94.99999", false}, {"100", "105.00001", false},
        {"750", "712.5", true},     {"750", "787.5", true},
        {"628", "596.6", false},    {"628", "659.4", false},
        {"628", "596.60001", true}, {"628", "659.39999", true},
        {"100", "", false},         {"100", "1.2.3", false},
        {"100", "100.5.7", true},   {"100", "99999999999999999999999999999999999999", false},
    };
    InstrumentConfig& config = instrumentState.config;
    config.useMeasuredUlPerRev.store(1);
    SetupWindow& setup = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " / " + c.typed);
        operator_.boxes.clear();
        choose(setup, setupctl::pumpModel, c.model);
        setup.setText(setupctl::ulPerRev, c.typed);
        apply(setup);
        const int m = setup.selection(setupctl::pumpModel);
        ASSERT_EQ(config.pumpModel.load(), m);
        const float stored = config.measuredUlPerRev[static_cast<std::size_t>(m)].load();
        if (c.accepted) {
            EXPECT_TRUE(operator_.boxes.empty());
            EXPECT_EQ(stored, static_cast<float>(readLeadingReal(c.typed)));
        } else {
            EXPECT_EQ(boxes(), (std::vector<std::pair<std::string, std::string>>{
                                   {"uL/rev. value is out of range", "Error"}}));
        }
        char shown[40];
        std::snprintf(shown, sizeof shown, "%4.4f", static_cast<double>(stored));
        EXPECT_EQ(controlText(setup, setupctl::ulPerRev), shown);
        // Back to a figure every case starts from.
        config.measuredUlPerRev[static_cast<std::size_t>(m)].store(
            nominalUlPerRev[static_cast<std::size_t>(m)]);
    }
    EXPECT_DOUBLE_EQ(instrumentState.countsPerUl.load(),
                     51200.0 * static_cast<double>(gearboxRatio[0]) /
                         static_cast<double>(config.measuredUlPerRev[1].load()));
}

TEST_F(SetupWindowTest, RefusedTextsAreReplacedAndApplyGoesOn) {
    struct Case {
        const char* ulPerRev;
        const char* backlash;
        std::vector<std::pair<std::string, std::string>> boxes;
        const char* ulShown;
        const char* backlashShown;
        double backlashAfter;
    };
    const Case cases[] = {
        {"-1",
         "-1",
         {{"Invalid ul/revolution value", "fyi"}, {"Invalid backlash value", "fyi"}},
         "100.5500",
         "1.00000000",
         1.0},
        {"1e2", "", {{"Invalid ul/revolution value", "fyi"}}, "100.5500", "", 0.0},
        {"abc", "0.25", {{"Invalid ul/revolution value", "fyi"}}, "100.5500", "0.25", 0.25},
        {" 100",
         "1 ",
         {{"Invalid ul/revolution value", "fyi"}, {"Invalid backlash value", "fyi"}},
         "100.5500",
         "1.00000000",
         1.0},
        {"101", "123456.5", {}, "101.0000", "123456.5", 123456.5},
    };
    InstrumentConfig& config = instrumentState.config;
    config.useMeasuredUlPerRev.store(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ulPerRev) + " / " + c.backlash);
        config.backlashUl.store(1.0);
        config.measuredUlPerRev[1].store(100.55f);
        config.gearbox.store(0);
        operator_.boxes.clear();
        SetupWindow& setup = open();
        choose(setup, setupctl::gearbox, "GB-RTX4");
        setup.setCheck(setupctl::backlashEnable, true);
        setup.setText(setupctl::ulPerRev, c.ulPerRev);
        setup.setText(setupctl::backlashUl, c.backlash);
        apply(setup);
        EXPECT_EQ(boxes(), c.boxes);
        EXPECT_EQ(controlText(setup, setupctl::ulPerRev), c.ulShown);
        EXPECT_EQ(controlText(setup, setupctl::backlashUl), c.backlashShown);
        EXPECT_DOUBLE_EQ(config.backlashUl.load(), c.backlashAfter);
        // The steps after a refusal ran: backlash flag, gearbox, calibration.
        EXPECT_EQ(config.backlashEnabled.load(), 1);
        EXPECT_EQ(config.gearbox.load(), 3);
        EXPECT_DOUBLE_EQ(instrumentState.countsPerUl.load(),
                         51200.0 * static_cast<double>(gearboxRatio[3]) /
                             static_cast<double>(config.measuredUlPerRev[1].load()));
        closeAllDialogs();
    }
}

TEST_F(SetupWindowTest, UnlistedGearboxOrModelKeepsTheStoredIndex) {
    InstrumentConfig& config = instrumentState.config;
    config.gearbox.store(7);
    config.pumpModel.store(9);
    SetupWindow& setup = open();
    EXPECT_EQ(setup.selection(setupctl::gearbox), -1);
    EXPECT_EQ(setup.selection(setupctl::pumpModel), -1);
    apply(setup);
    EXPECT_EQ(config.gearbox.load(), 7);
    EXPECT_EQ(config.pumpModel.load(), 9);
    EXPECT_TRUE(operator_.boxes.empty());
}

TEST_F(SetupWindowTest, PortChangesReachTheDevices) {
    InstrumentConfig& config = instrumentState.config;
    PtyPair& first = device(0);
    PtyPair& second = device(1);
    PtyPair& third = device(2);
    holdPort(config.pumpPortIndex, instrumentState.pumpPort, 0);
    holdPort(config.valvePortIndex, instrumentState.valvePort, 2);
    SetupWindow& setup = open();
    ASSERT_EQ(items(setup, setupctl::pumpPort),
              (std::vector<std::string>{"none", "COM1", "COM2", "COM3"}));

    // Unchanged choices touch nothing.
    const PortHandle pumpBefore = instrumentState.pumpPort.get();
    const PortHandle valveBefore = instrumentState.valvePort.get();
    apply(setup);
    EXPECT_EQ(instrumentState.pumpPort.get(), pumpBefore);
    EXPECT_EQ(instrumentState.valvePort.get(), valveBefore);

    // The pump moves to COM2: COM1 is free again and the next line goes to COM2.
    choose(setup, setupctl::pumpPort, "COM2");
    apply(setup);
    EXPECT_EQ(config.pumpPortIndex.load(), 1);
    EXPECT_EQ(instrumentState.valvePort.get(), valveBefore);
    EXPECT_EQ(probePort(0), 1);
    PortHandle again = openPort(0, 6);
    EXPECT_NE(again, nullptr);
    delete again;
    IoWorker worker;
    enqueueLine("VM=5", instrumentState.pumpPort.get());
    worker.cycle(1000);
    EXPECT_EQ(second.receive(5), "VM=5\r");
    EXPECT_EQ(first.drain(), "");

    // The valve offered the pump's port ends without one, and nobody is told.
    choose(setup, setupctl::valvePort, "COM2");
    apply(setup);
    EXPECT_EQ(config.valvePortIndex.load(), -1);
    EXPECT_EQ(instrumentState.valvePort.get(), nullptr);
    EXPECT_EQ(config.pumpPortIndex.load(), 1);
    EXPECT_TRUE(operator_.boxes.empty());
    EXPECT_EQ(probePort(2), 1);

    // The two instruments swap their ports.
    choose(setup, setupctl::valvePort, "COM3");
    apply(setup);
    ASSERT_EQ(config.valvePortIndex.load(), 2);
    choose(setup, setupctl::pumpPort, "COM3");
    choose(setup, setupctl::valvePort, "COM2");
    apply(setup);
    EXPECT_EQ(config.pumpPortIndex.load(), 2);
    EXPECT_EQ(config.valvePortIndex.load(), 1);
    writePortByte(instrumentState.pumpPort.get(), 13);
    EXPECT_EQ(third.receive(1), "\r");
    choose(setup, setupctl::pumpPort, "COM2");
    choose(setup, setupctl::valvePort, "COM3");
    apply(setup);
    EXPECT_EQ(config.pumpPortIndex.load(), 1);
    EXPECT_EQ(config.valvePortIndex.load(), 2);
    choose(setup, setupctl::valvePort, "none");
    apply(setup);
    EXPECT_EQ(config.valvePortIndex.load(), -1);
    EXPECT_TRUE(operator_.boxes.empty());

    // A port gone between listing and Apply leaves the valve without a port, and the operator
    // is told why; "none" closes the port.
    choose(setup, setupctl::valvePort, "COM3");
    ASSERT_TRUE(portMap_->link(2, dir_.string() + "/absent"));
    apply(setup);
    EXPECT_EQ(config.valvePortIndex.load(), -1);
    ASSERT_EQ(operator_.boxes.size(), 1u);
    EXPECT_EQ(operator_.boxes[0].text,
              "Cannot open valve serial port.\nno such device: is the adapter plugged in?");
    EXPECT_EQ(operator_.boxes[0].caption, "");
    operator_.boxes.clear();
    choose(setup, setupctl::valvePort, "none");  // else Apply tries the shown COM3 again
    choose(setup, setupctl::pumpPort, "none");
    apply(setup);
    EXPECT_EQ(config.pumpPortIndex.load(), -1);
    EXPECT_EQ(instrumentState.pumpPort.get(), nullptr);
    EXPECT_TRUE(operator_.boxes.empty());
}

TEST_F(SetupWindowTest, MenuCommandTheAppliedValuesAndTheSettingsFile) {
    device(0);
    device(1);
    writeFile(dir_ / "setup.txt", "com_pump=0\r\ncom_valve=-1\r\npump=1\r\ngearbox=0\r\n");
    startShell();
    ASSERT_TRUE(instrumentState.pumpPort.isOpen());

    // Not during an initialization, and only once.
    instrumentState.initializing.store(1);
    shell_->onCommand(100);
    EXPECT_EQ(windowRegistry.setupWindow.load(), noWindow);
    instrumentState.initializing.store(0);
    shell_->onCommand(100);
    const WindowHandle first = windowRegistry.setupWindow.load();
    ASSERT_NE(first, noWindow);
    shell_->onCommand(100);
    EXPECT_EQ(windowRegistry.setupWindow.load(), first);
    EXPECT_EQ(windowsCaptioned("Setup"), 1);

    Dialog& setup = *window(windowRegistry.setupWindow);
    ASSERT_TRUE(runEventsUntil([&] { return setup.itemCount(setupctl::valvePort) > 0; }));
    EXPECT_EQ(setup.selection(setupctl::pumpPort), 1);

    // A pump time-out while it is open gives the text without the advice to initialize.
    shell_->onUser(1001, 1);
    Dialog* error = window(windowRegistry.errorWindow);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(controlText(*error, errorTextId), textView(errorMessages[1]));
    toolkit().closeWindow(windowRegistry.errorWindow.load());

    choose(setup, setupctl::valvePort, "COM2");
    choose(setup, setupctl::gearbox, "GB-RTX2");
    choose(setup, setupctl::pumpModel, "628");
    setup.setCheck(setupctl::useMeasured, true);
    setup.onCommand(setupctl::useMeasured, Notification::click);
    setup.setText(setupctl::ulPerRev, "630.5");
    setup.setCheck(setupctl::backlashEnable, true);
    setup.setText(setupctl::backlashUl, "0.75");
    apply(setup);
    EXPECT_TRUE(operator_.boxes.empty());
    EXPECT_EQ(instrumentState.config.valvePortIndex.load(), 1);

    // Close applies nothing and frees the registry field.
    setup.setText(setupctl::backlashUl, "9");
    toolkit().closeWindow(windowRegistry.setupWindow.load());
    ASSERT_TRUE(runEventsUntil([] { return windowRegistry.setupWindow.load() == noWindow; }));
    EXPECT_EQ(windowsCaptioned("Setup"), 0);

    stopShell();
    EXPECT_EQ(readFile(dir_ / "setup.txt"),
              "com_pump=0\r\ncom_valve=1\r\ngearbox=1\r\npump=2\r\npump_ul_0=4.0090\r\n"
              "pump_ul_1=100.5500\r\npump_ul_2=630.5000\r\npump_ul_3=750.0460\r\n"
              "enable_pump_ul=1\r\nbl_enable=1\r\nbl_value=0.75000000\r\n");
}

}  // namespace
}  // namespace plixa::testing
