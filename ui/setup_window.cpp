#include "ui/setup_window.h"

#include <cstdio>
#include <string>

#include "app/instrument_state.h"
#include "app/window_messages.h"
#include "platform/serial/open_advice.h"
#include "pump/calibration.h"

namespace plixa {

namespace {

constexpr std::size_t numberTextBytes = 40;  // 39 characters are read
constexpr int baud9600 = 6;

bool validModel(int model) {
    return model >= 0 && model < pumpModelCount;
}

void showNumber(Dialog& window, int id, const char* format, double value) {
    Text<numberTextBytes> text{};
    std::snprintf(text.data(), text.size(), format, value);
    window.setText(id, textView(text));
}

void tell(const Dialog& window, const char* text, const char* caption) {
    ui().messageBox(window.handle(), text, caption, MessageButtons::ok);
}

// A changed choice gives up the instrument's port; closePort clears the slot under its io lock,
// so the worker is never inside a read or write on the port it closes.
void releasePort(std::atomic<std::int32_t>& portIndex, PortSlot& slot) {
    if (portIndex.load() != -1 || slot.isOpen()) {
        closePort(slot.get());
        slot.handle.store(nullptr);
        portIndex.store(-1);
    }
}

// A port that will not open leaves the instrument without one; the operator is told why.
void takePort(const Dialog& window, std::atomic<std::int32_t>& portIndex, PortSlot& slot,
              std::int32_t choice, const std::atomic<std::int32_t>& otherIndex,
              const char* failure) {
    if (choice < 0)
        return;
    std::string reason;
    PortHandle port = openPort(choice, baud9600, reason);
    // The port the other instrument holds is refused without a word, as the list offers it.
    if (port == nullptr && choice != otherIndex.load()) {
        ui().messageBox(window.handle(), withOpenAdvice(failure, reason), "", MessageButtons::ok);
    }
    if (port == nullptr)
        return;
    slot.handle.store(port);
    portIndex.store(choice);
}

}  // namespace

bool passesCharacterCheck(std::string_view text) {
    for (char c : text) {
        if ((c < '0' || c > '9') && c != '.')
            return false;
    }
    return true;
}

bool SetupWindow::onInit() {
    const InstrumentConfig& config = instrumentState.config;
    // Probing the ports waits until the window shows.
    ui().postUser(handle(), setupCode::fillPumpPorts, 0);
    ui().postUser(handle(), setupCode::fillValvePorts, 0);

    for (const auto& name : gearboxNames)
        addItem(setupctl::gearbox, textView(name));
    for (const auto& name : pumpModelNames)
        addItem(setupctl::pumpModel, textView(name));
    setSelection(setupctl::gearbox, config.gearbox.load());
    setSelection(setupctl::pumpModel, config.pumpModel.load());

    const bool measured = config.useMeasuredUlPerRev.load() != 0;
    setCheck(setupctl::useMeasured, measured);
    setReadOnly(setupctl::ulPerRev, !measured);
    showUlPerRev(config.pumpModel.load());

    setCheck(setupctl::backlashEnable, config.backlashEnabled.load() != 0);
    showNumber(*this, setupctl::backlashUl, "%4.6f", config.backlashUl.load());
    return true;
}

// The figure of the model that the check box selects: measured when checked, else nominal.
void SetupWindow::showUlPerRev(int model) {
    if (!validModel(model))
        return;
    const auto m = static_cast<std::size_t>(model);
    const float value = isChecked(setupctl::useMeasured)
                            ? instrumentState.config.measuredUlPerRev[m].load()
                            : nominalUlPerRev[m];
    showNumber(*this, setupctl::ulPerRev, "%4.4f", static_cast<double>(value));
}

void SetupWindow::fillPortList(int id, PortChoices& choices, std::int32_t current) {
    clearItems(id);
    choices.count = 0;
    int currentAt = -1;
    for (int port = 0; port < portCount; ++port) {
        if (probePort(port) == 0)
            continue;
        if (port == current)
            currentAt = choices.count;
        choices.index[static_cast<std::size_t>(choices.count++)] = port;
    }
    addItem(id, "none");
    for (int i = 0; i < choices.count; ++i) {
        const auto& name =
            portNames[static_cast<std::size_t>(choices.index[static_cast<std::size_t>(i)])];
        addItem(id, std::string_view(name.data(), strnlen(name.data(), name.size())));
    }
    setSelection(id, current < 0 || currentAt < 0 ? 0 : currentAt + 1);
}

// "none" gives -1; with nothing selected (the list not built yet) the port stays as it is.
std::int32_t SetupWindow::chosenPort(int id, const PortChoices& choices,
                                     std::int32_t current) const {
    const int at = selection(id);
    if (at < 0 || at > choices.count)
        return current;
    return at == 0 ? -1 : choices.index[static_cast<std::size_t>(at - 1)];
}

void SetupWindow::applyUlPerRev() {
    InstrumentConfig& config = instrumentState.config;
    const int model = config.pumpModel.load();
    if (!validModel(model))
        return;
    const auto m = static_cast<std::size_t>(model);
    Text<numberTextBytes> text{};
    getText(setupctl::ulPerRev, text);
    if (passesCharacterCheck(textView(text))) {
        const float v = narrowToFloat(readLeadingReal(textView(text)));
        const float n = nominalUlPerRev[m];
        const float t = static_cast<float>(static_cast<double>(n) * 0.05);
        // Compared in double, so that 3.8 (3.79999995 in single precision) lies below 4 - t.
        const double low = static_cast<double>(n) - static_cast<double>(t);
        const double high = static_cast<double>(n) + static_cast<double>(t);
        if (!(static_cast<double>(v) >= low && static_cast<double>(v) <= high))
            tell(*this, "uL/rev. value is out of range", "Error");
        else
            config.measuredUlPerRev[m].store(v);
    } else {
        tell(*this, "Invalid ul/revolution value", "fyi");
    }
    showNumber(*this, setupctl::ulPerRev, "%4.4f",
               static_cast<double>(config.measuredUlPerRev[m].load()));
}

void SetupWindow::applyBacklash() {
    InstrumentConfig& config = instrumentState.config;
    Text<numberTextBytes> text{};
    getText(setupctl::backlashUl, text);
    if (passesCharacterCheck(textView(text))) {
        config.backlashUl.store(readLeadingReal(textView(text)));
        return;
    }
    showNumber(*this, setupctl::backlashUl, "%4.8f", config.backlashUl.load());
    tell(*this, "Invalid backlash value", "fyi");
}

// A refused value does not stop the steps after it.
void SetupWindow::apply() {
    InstrumentState& state = instrumentState;
    InstrumentConfig& config = state.config;
    // No selection can only come from a settings file naming a gearbox or model we do not list:
    // the stored index then stays.
    if (const int gearbox = selection(setupctl::gearbox); gearbox >= 0)
        config.gearbox.store(gearbox);
    if (const int model = selection(setupctl::pumpModel); model >= 0)
        config.pumpModel.store(model);
    config.useMeasuredUlPerRev.store(isChecked(setupctl::useMeasured) ? 1 : 0);
    if (config.useMeasuredUlPerRev.load() != 0)
        applyUlPerRev();

    config.backlashEnabled.store(isChecked(setupctl::backlashEnable) ? 1 : 0);
    applyBacklash();

    const std::int32_t pumpChoice =
        chosenPort(setupctl::pumpPort, pumpChoices_, config.pumpPortIndex.load());
    const std::int32_t valveChoice =
        chosenPort(setupctl::valvePort, valveChoices_, config.valvePortIndex.load());
    // Both changed ports are given up before either is opened, so that the two instruments
    // can swap their ports.
    const bool pumpChanged = pumpChoice != config.pumpPortIndex.load();
    const bool valveChanged = valveChoice != config.valvePortIndex.load();
    if (pumpChanged)
        releasePort(config.pumpPortIndex, state.pumpPort);
    if (valveChanged)
        releasePort(config.valvePortIndex, state.valvePort);
    if (pumpChanged)
        takePort(*this, config.pumpPortIndex, state.pumpPort, pumpChoice, config.valvePortIndex,
                 "Cannot open pump serial port.");
    if (valveChanged)
        takePort(*this, config.valvePortIndex, state.valvePort, valveChoice, config.pumpPortIndex,
                 "Cannot open valve serial port.");

    calibrate(config.useMeasuredUlPerRev.load());
}

void SetupWindow::close() {
    windowRegistry.setupWindow.store(noWindow);
    destroy();
}

void SetupWindow::onCommand(int id, Notification notification) {
    switch (id) {
        case setupctl::pumpModel:
            if (notification == Notification::selChange)
                showUlPerRev(selection(setupctl::pumpModel));
            break;
        case setupctl::useMeasured:
            setReadOnly(setupctl::ulPerRev, !isChecked(setupctl::useMeasured));
            showUlPerRev(selection(setupctl::pumpModel));
            break;
        case setupctl::apply:
            apply();
            break;
        case idCancel:
            close();
            break;
        default:
            break;
    }
}

std::intptr_t SetupWindow::onUser(int code, std::intptr_t) {
    const InstrumentConfig& config = instrumentState.config;
    if (code == setupCode::fillPumpPorts)
        fillPortList(setupctl::pumpPort, pumpChoices_, config.pumpPortIndex.load());
    else if (code == setupCode::fillValvePorts)
        fillPortList(setupctl::valvePort, valveChoices_, config.valvePortIndex.load());
    return 1;
}

}  // namespace plixa
