#pragma once
// The one process-wide record that both threads share, and the registry of open windows.
// Every field that both threads touch is atomic (doubles are stored whole); the two texts the
// worker rebuilds are published under a short mutex.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "comm/line_queue.h"
#include "comm/serial_port.h"
#include "method/method_step.h"
#include "platform/gui/ui_bridge.h"
#include "platform/text.h"

namespace plixa {

using Flag = std::atomic<std::int32_t>;  // holds 0 or 1

constexpr int pumpModelCount = 4;
constexpr int gearboxCount = 4;

// Constant tables, single precision as the calibration requires.
inline constexpr std::array<float, pumpModelCount> nominalUlPerRev{4.0f, 100.0f, 628.0f, 750.0f};
inline constexpr std::array<float, gearboxCount> gearboxRatio{4.75f, 9.8596f, 14.915f, 22.5625f};
inline constexpr std::array<std::array<char, 11>, pumpModelCount> pumpModelNames{
    {{"4"}, {"100"}, {"628"}, {"750"}}};
inline constexpr std::array<std::array<char, 11>, gearboxCount> gearboxNames{
    {{"GB-RTX1"}, {"GB-RTX2"}, {"GB-RTX3"}, {"GB-RTX4"}}};

// Link constants.
inline constexpr std::int32_t workerPeriodMs = 50;
inline constexpr std::int32_t pumpBytesPerRead = 1;
inline constexpr std::int32_t valveBytesPerRead = 1;
inline constexpr std::int32_t pumpReplyTimeoutMs = 3000;
inline constexpr std::int32_t valveReplyTimeoutMs = 5000;

// Lamp codes of `indicator`.
enum Indicator : std::int32_t {
    indicatorNone = 0,
    indicatorAspirating = 1,
    indicatorDispensing = 2,
    indicatorWaiting = 3,
    indicatorReady = 4,
    indicatorWashing = 5,
    indicatorValveMoving = 6,
};

// The persistent subset, read from and written to setup.txt.
struct InstrumentConfig {
    std::atomic<std::int32_t> pumpPortIndex{-1};
    std::atomic<std::int32_t> valvePortIndex{-1};
    std::atomic<std::int32_t> pumpModel{1};
    std::atomic<std::int32_t> gearbox{0};
    Flag useMeasuredUlPerRev{0};
    std::array<std::atomic<float>, pumpModelCount> measuredUlPerRev{4.009f, 100.55f, 628.436f,
                                                                    750.046f};
    std::atomic<std::int32_t> backlashEnabled{0};
    std::atomic<double> backlashUl{1.0};
};

constexpr int terminalLogLines = 20;
constexpr int terminalLineBytes = 253;
constexpr int settingsLineBytes = 256;

struct InstrumentState {
    InstrumentConfig config;

    // Calibration results.
    std::atomic<double> countsPerUl{0.0};
    std::atomic<double> minFlowUlPerSec{0.0};
    std::atomic<double> maxFlowUlPerSec{0.0};
    std::atomic<double> maxFlowUlPerMin{0.0};

    // Serial links and queues.
    PortSlot pumpPort;
    PortSlot valvePort;
    LineQueue pumpQueue;
    LineQueue valveQueue;
    Flag pumpReady{1};
    Flag valveReady{1};
    Flag pumpBusy{0};
    Flag pumpForward{0};
    Flag pumpWashing{0};
    Flag valveBusy{0};
    std::atomic<double> flowUlPerSec{1.0};

    // Pump initialization.
    Flag initializing{0};
    std::atomic<std::int32_t> initLine{0};

    // Method run. MethodStep is written by one thread at a time, handed over by methodMode.
    std::atomic<MethodMode> methodMode{MethodMode::none};
    std::atomic<std::int32_t> currentStep{0};
    std::atomic<std::int32_t> methodRowCount{0};
    std::atomic<std::int32_t> waitCountdownMs{0};
    Flag eventSignalled{0};
    MethodStep methodStep;
    // The Method window's Repeat box and list selection as it last showed them, published by
    // the window so that the runner need not ask the UI thread every cycle.
    Flag methodRepeatChecked{0};
    std::atomic<std::int32_t> methodListSelection{-1};
    // UI thread only. Paths and titles of any length are kept whole.
    std::string methodPath;
    std::string methodTitle;
    std::int32_t methodModified = 0;
    std::int32_t closeAfterSave = 0;

    // Display and reporting.
    std::atomic<std::int32_t> indicator{indicatorNone};
    std::mutex textLock;  // guards systemSettingsLine and terminalLog
    Text<settingsLineBytes> systemSettingsLine{};
    std::array<Text<terminalLineBytes>, terminalLogLines> terminalLog{};
    std::atomic<std::int32_t> terminalWriteIndex{0};
    std::atomic<std::int32_t> terminalReadIndex{0};
    std::atomic<std::int8_t> errorMessageIndex{0};
};

struct WindowRegistry {
    std::intptr_t appInstance = 0;
    std::atomic<WindowHandle> mainWindow{noWindow};
    std::atomic<WindowHandle> testWindow{noWindow};
    std::atomic<WindowHandle> setupWindow{noWindow};
    std::atomic<WindowHandle> initWindow{noWindow};
    std::atomic<WindowHandle> methodWindow{noWindow};
    std::atomic<WindowHandle> errorWindow{noWindow};
    std::atomic<WindowHandle> terminalWindow{noWindow};
    std::atomic<WindowHandle> statusWindow{noWindow};
};

// One of each for the life of the process.
extern InstrumentState instrumentState;
extern WindowRegistry windowRegistry;

// Copies of the shared texts, taken under their lock.
Text<settingsLineBytes> settingsLineSnapshot();

}  // namespace plixa
