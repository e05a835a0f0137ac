#include "app/main_window.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "app/instrument_state.h"
#include "app/settings.h"
#include "app/window_messages.h"
#include "comm/error_window.h"
#include "comm/io_worker.h"
#include "comm/serial_port.h"
#include "comm/terminal_window.h"
#include "comm/traffic_log.h"
#include "method/method_file.h"
#include "method/method_window.h"
#include "platform/serial/open_advice.h"
#include "pump/calibration.h"
#include "pump/init_window.h"
#include "pump/pump_commands.h"
#include "res/dialogs.h"
#include "res/menu.h"
#include "res/picon.h"
#include "ui/setup_window.h"
#include "ui/status_window.h"
#include "ui/test_window.h"

namespace plixa {

const FrameSpec mainFrameSpec{"plixa", "PLIXA Version 20190516a", &res::menu1, res::picon};

std::int32_t methodNormalHeight = 0;
std::int32_t methodExpandedHeight = 0;

namespace {

constexpr int baud9600 = 6;
constexpr const char* methodFileFilter = "*.pmf";

bool isOpen(const std::atomic<WindowHandle>& field) {
    return field.load() != noWindow;
}

// A configured port that will not open is reported and forgotten, so setup.txt then says -1.
void openInstrumentPort(std::atomic<std::int32_t>& index, PortSlot& slot, WindowHandle owner,
                        const char* failure) {
    if (index.load() == -1)
        return;
    std::string reason;
    PortHandle port = openPort(index.load(), baud9600, reason);
    slot.handle.store(port);
    if (port == nullptr) {
        std::fprintf(stderr, "plixa: %s (%s)\n", failure, reason.c_str());
        recordOpenFailure(slot, failure, reason);
        index.store(-1);
        // Started from the desktop, the operator never sees stderr.
        ui().messageBox(owner, withOpenAdvice(failure, reason), "", MessageButtons::ok);
    }
}

// The field goes first, so the worker stops using the port before it closes.
void closeInstrumentPort(PortSlot& slot) {
    PortHandle port = slot.get();
    if (port == nullptr)
        return;
    slot.handle.store(nullptr);
    closePort(port);
}

}  // namespace

std::string withMethodExtension(const std::string& path) {
    const std::size_t folderEnd = path.find_last_of("/\\");
    const std::size_t nameStart = folderEnd == std::string::npos ? 0 : folderEnd + 1;
    const std::size_t dot = path.find('.', nameStart);
    return path.substr(0, dot) + ".pmf";
}

void MainWindow::onCreate(WindowHandle self) {
    self_ = self;
    InstrumentConfig& config = instrumentState.config;
    loadSettings();
    settingsLoaded_ = true;
    calibrate(config.useMeasuredUlPerRev.load());

    pumpPortIsFallback_ = config.pumpPortIndex.load() == -1 && fallbackPumpPort != -1;
    if (pumpPortIsFallback_)
        config.pumpPortIndex.store(fallbackPumpPort);
    valvePortIsFallback_ = config.valvePortIndex.load() == -1 && fallbackValvePort != -1;
    if (valvePortIsFallback_)
        config.valvePortIndex.store(fallbackValvePort);
    if (beforeOpeningPorts)
        beforeOpeningPorts();

    openInstrumentPort(config.pumpPortIndex, instrumentState.pumpPort, self,
                       "Cannot open pump serial port.");
    openInstrumentPort(config.valvePortIndex, instrumentState.valvePort, self,
                       "Cannot open valve serial port.");
    worker_.start();
    writePortByte(instrumentState.pumpPort.get(), 13);
    writePortByte(instrumentState.valvePort.get(), 13);

    toolkit().setEnterHook([] {
        const WindowHandle terminal = windowRegistry.terminalWindow.load();
        if (terminal != noWindow)
            ui().postUser(terminal, terminalCode::enterKey, 0);
    });
    ui().postCommand(self, command::test);
}

void MainWindow::stopPumpOnce() {
    if (pumpStopped_.exchange(true))
        return;
    stopPumpBeforeClosing(std::chrono::seconds(1), stderr);
    // Nothing more reaches the pump after its stop line (a method's next step would move it).
    closeInstrumentPort(instrumentState.pumpPort);
}

void MainWindow::endRun(bool operatorPresent) {
    stopPumpOnce();
    // Settings never loaded would be saved as the defaults over the operator's file.
    if (!settingsLoaded_ || settingsSaved_.exchange(true))
        return;
    InstrumentConfig& config = instrumentState.config;
    // A port lent by the simulated bench stays out of the operator's configuration.
    if (pumpPortIsFallback_ && config.pumpPortIndex.load() == fallbackPumpPort)
        config.pumpPortIndex.store(-1);
    if (valvePortIsFallback_ && config.valvePortIndex.load() == fallbackValvePort)
        config.valvePortIndex.store(-1);
    saveSettingsAtExit(self_, operatorPresent);
}

// A termination request stops the pump before any open box is closed.
void MainWindow::onEnding() {
    stopPumpOnce();
}

void MainWindow::onDestroy() {
    endRun(!closingOnSignal && !toolkit().terminationRequested());
    closeInstrumentPort(instrumentState.pumpPort);
    closeInstrumentPort(instrumentState.valvePort);
    toolkit().setEnterHook(nullptr);
    // The modeless windows end with the program, without their own closing (a Test window
    // would otherwise queue a stop line for a port that is already closed).
    for (std::atomic<WindowHandle>* field :
         {&windowRegistry.testWindow, &windowRegistry.setupWindow, &windowRegistry.initWindow,
          &windowRegistry.methodWindow, &windowRegistry.errorWindow, &windowRegistry.terminalWindow,
          &windowRegistry.statusWindow}) {
        if (Dialog* window = toolkit().dialog(field->load()))
            window->destroy();
        field->store(noWindow);
    }
}

void MainWindow::refuse(const char* text) {
    ui().messageBox(self_, text, "fyi", MessageButtons::ok);
}

void MainWindow::openTestWindow() {
    const WindowHandle window =
        toolkit().createDialog(res::dialogPumpTest, std::make_unique<TestWindow>(), self_);
    windowRegistry.testWindow.store(window);
    if (window != noWindow && testWindowOpened)
        testWindowOpened();
}

void MainWindow::openSetupWindow() {
    windowRegistry.setupWindow.store(
        toolkit().createDialog(res::dialogSetup, std::make_unique<SetupWindow>(), self_));
}

void MainWindow::openTerminalWindow() {
    windowRegistry.terminalWindow.store(
        toolkit().createDialog(res::dialogTerminal, std::make_unique<TerminalWindow>(), self_));
}

void MainWindow::openStatusWindow() {
    windowRegistry.statusWindow.store(
        toolkit().createDialog(res::dialogStatus, std::make_unique<StatusWindow>(), self_));
}

void MainWindow::onCommand(int id) {
    const bool initializing = instrumentState.initializing.load() != 0;
    switch (id) {
        case command::setup:
            if (!initializing && !isOpen(windowRegistry.setupWindow))
                openSetupWindow();
            break;
        case command::test:
            if (isOpen(windowRegistry.methodWindow))
                refuse("Please close the Method window.");
            else if (!initializing && !isOpen(windowRegistry.testWindow))
                openTestWindow();
            break;
        case command::openMethod:
            openMethod();
            break;
        case command::saveMethod:
            saveMethod();
            break;
        case command::saveMethodAs:
            saveMethodAs();
            break;
        case command::newMethod:
            newMethod();
            break;
        case command::initializePump:
            if (!initializing)
                ui().postUser(self_, mainCode::startInitialization, 0);
            break;
        case command::terminal:  // also while the pump is being initialized
            if (!isOpen(windowRegistry.terminalWindow))
                openTerminalWindow();
            break;
        case command::status:
            if (!initializing && !isOpen(windowRegistry.statusWindow))
                openStatusWindow();
            break;
        default:  // Save and Save as need the Method window
            break;
    }
}

// New and Open: nothing opens beside the Test window, during initialization or a second time.
bool MainWindow::mayOpenMethod() {
    if (isOpen(windowRegistry.testWindow)) {
        refuse("Please close the Test window.");
        return false;
    }
    return instrumentState.initializing.load() == 0 && !isOpen(windowRegistry.methodWindow);
}

void MainWindow::openMethodWindow() {
    windowRegistry.methodWindow.store(
        toolkit().createDialog(res::dialogMethod, std::make_unique<MethodWindow>(), self_));
}

void MainWindow::newMethod() {
    if (!mayOpenMethod())
        return;
    setMethodMode(MethodMode::idle);
    instrumentState.methodPath.clear();
    instrumentState.methodTitle.clear();
    instrumentState.methodRowCount.store(0);
    openMethodWindow();
}

void MainWindow::openMethod() {
    if (!mayOpenMethod())
        return;
    setMethodMode(MethodMode::idle);
    InstrumentState& s = instrumentState;
    const FileDialogResult chosen =
        ui().fileDialog({self_, s.methodPath, methodFileFilter, /*save=*/false});
    if (!chosen.accepted)
        return;
    s.methodPath = chosen.path;
    s.methodTitle = chosen.title;
    s.methodRowCount.store(loadMethodFile(s.methodPath));
    if (s.methodRowCount.load() != 0)
        openMethodWindow();
    else
        refuse("There was a problem with this file");
}

// Save and Save as: only with the Method window open and outside the editor.
bool MainWindow::maySaveMethod() {
    if (!isOpen(windowRegistry.methodWindow))
        return false;
    if (instrumentState.methodMode.load() == MethodMode::editing) {
        refuse("Please exit Edit mode before saving");
        return false;
    }
    return true;
}

void MainWindow::saveMethod() {
    if (!maySaveMethod())
        return;
    if (instrumentState.methodTitle.empty()) {
        ui().postCommand(self_, command::saveMethodAs);
        return;
    }
    writeMethod();
}

void MainWindow::saveMethodAs() {
    if (!maySaveMethod())
        return;
    InstrumentState& s = instrumentState;
    FileDialogResult chosen;
    std::string written;
    std::string initial = s.methodPath;
    for (;;) {
        chosen = ui().fileDialog({self_, initial, methodFileFilter, /*save=*/true});
        if (!chosen.accepted) {
            // The operator who answered Yes to the close question has cancelled the close.
            s.closeAfterSave = 0;
            return;
        }
        // The dialog asked about the name as typed; the extension may make it another file.
        written = withMethodExtension(chosen.path);
        std::error_code ignored;
        if (written == chosen.path || !std::filesystem::exists(written, ignored))
            break;
        const std::string name = std::filesystem::path(written).filename().string();
        const MessageAnswer answer =
            ui().messageBox(self_, name + " already exists.\nDo you want to replace it?",
                            "Confirm Save As", MessageButtons::yesNo);
        if (answer == MessageAnswer::yes)
            break;
        // No is the dialog's own No: choose another name, starting from the one typed.
        initial = chosen.path;
    }
    const std::string oldPath = s.methodPath;
    const std::string oldTitle = s.methodTitle;
    s.methodPath = written;
    s.methodTitle = chosen.title;
    if (!writeMethod()) {
        // The method stays with the file it had.
        s.methodPath = oldPath;
        s.methodTitle = oldTitle;
        return;
    }
    ui().postUser(windowRegistry.methodWindow.load(), methodCode::showTitle, 0);
}

// A failed save is reported and changes nothing: the method stays modified, the window open.
bool MainWindow::writeMethod() {
    InstrumentState& s = instrumentState;
    std::string reason;
    if (saveMethodFile(s.methodPath, s.methodRowCount.load(), &reason) == 0) {
        s.closeAfterSave = 0;
        std::string text = "The method could not be saved.";
        if (!reason.empty()) {
            text += '\n';
            text += reason;
        }
        ui().messageBox(self_, text, "Error", MessageButtons::ok);
        return false;
    }
    s.methodModified = 0;
    if (s.closeAfterSave != 0)
        ui().postCommand(windowRegistry.methodWindow.load(), methodctl::close);
    return true;
}

ErrorWindow* MainWindow::errorWindow() {
    return dynamic_cast<ErrorWindow*>(toolkit().dialog(windowRegistry.errorWindow.load()));
}

void MainWindow::reportCommunicationError(std::intptr_t instrument) {
    const WindowHandle init = windowRegistry.initWindow.load();
    if (init != noWindow)
        ui().postCommand(init, idCancel);
    instrumentState.initializing.store(0);
    instrumentState.initLine.store(0);
    emptyPumpQueueKeepingStop();
    std::int8_t index = 0;
    if (instrument == 1)
        index = isOpen(windowRegistry.setupWindow) ? 1 : 2;
    else if (instrument == 2)
        index = 3;
    if (isOpen(windowRegistry.errorWindow)) {
        if (ErrorWindow* error = errorWindow(); error != nullptr && error->showsLostPort())
            error->noteTimeout(index);
        return;
    }
    instrumentState.errorMessageIndex.store(index);
    windowRegistry.errorWindow.store(
        toolkit().createDialog(res::dialogError, std::make_unique<ErrorWindow>(), self_));
}

void MainWindow::startInitialization() {
    if (instrumentState.initializing.load() != 0 || isOpen(windowRegistry.initWindow))
        return;
    if (!instrumentState.pumpPort.isOpen()) {
        refuse("Please select a serial port first");
        return;
    }
    windowRegistry.initWindow.store(
        toolkit().createDialog(res::dialogInit, std::make_unique<InitWindow>(), self_));
    instrumentState.initLine.store(0);
    instrumentState.initializing.store(1);
}

void MainWindow::sizeMethodWindow(int height) {
    Dialog* method = toolkit().dialog(windowRegistry.methodWindow.load());
    if (method == nullptr)
        return;
    method->setWindowSize(method->windowRect().width(), height);
}

std::intptr_t MainWindow::onUser(int code, std::intptr_t arg) {
    switch (code) {
        case mainCode::replyTimeout:
            reportCommunicationError(arg);
            break;
        case mainCode::recordMethodHeight:
            if (Dialog* method = toolkit().dialog(windowRegistry.methodWindow.load())) {
                methodNormalHeight = method->windowRect().height();
                methodExpandedHeight =
                    static_cast<std::int32_t>(static_cast<float>(methodNormalHeight) * 1.5f);
            }
            break;
        case mainCode::methodNormalHeight:
            sizeMethodWindow(methodNormalHeight);
            break;
        case mainCode::methodExpandedHeight:
            sizeMethodWindow(methodExpandedHeight);
            break;
        case mainCode::startInitialization:
            startInitialization();
            break;
        case mainCode::portLost:
            if (ErrorWindow* error = errorWindow())
                error->portLost(static_cast<int>(arg));
            else
                windowRegistry.errorWindow.store(toolkit().createDialog(
                    res::dialogError, std::make_unique<ErrorWindow>(static_cast<int>(arg)), self_));
            break;
        case mainCode::portBack:
            if (ErrorWindow* error = errorWindow())
                error->portBack(static_cast<int>(arg));
            break;
        case mainCode::portCameBackAsOther: {
            // No longer tried: the lost port's notice goes, the box below says why.
            if (ErrorWindow* error = errorWindow())
                error->portBack(static_cast<int>(arg));
            // Forgotten as a port that fails to open is, so that Setup can choose it again.
            const bool pump = arg == 1;
            closeInstrumentPort(pump ? instrumentState.pumpPort : instrumentState.valvePort);
            (pump ? instrumentState.config.pumpPortIndex : instrumentState.config.valvePortIndex)
                .store(-1);
            ui().messageBox(self_,
                            pump ? "the pump port came back as a different device; choose it "
                                   "again in Setup"
                                 : "the valve port came back as a different device; choose it "
                                   "again in Setup",
                            "", MessageButtons::ok);
            break;
        }
        default:
            break;
    }
    return 0;
}

WindowHandle createMainWindow(MainWindow& mainWindow) {
    const std::string title = mainFrameSpec.title + mainWindow.titleSuffix;
    FrameSpec spec = mainFrameSpec;
    spec.title = title.c_str();
    const WindowHandle frame = toolkit().createFrame(spec, mainWindow);
    windowRegistry.mainWindow.store(frame);
    return frame;
}

}  // namespace plixa
