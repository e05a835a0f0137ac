// Times how soon the Setup window's two port lists are filled after the window shows: the
// program holds two open ports (pseudo-terminals) and the other 48 port names lead to no device.
// Two layouts of the 48: links in the port map that lead nowhere, and no links at all, so that
// the built-in table names this machine's own device files. Without a display it uses Qt's
// offscreen platform.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/instrument_state.h"
#include "comm/serial_port.h"
#include "platform/gui/start.h"
#include "platform/gui/toolkit.h"
#include "res/dialogs.h"
#include "ui/setup_window.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int runs = 25;
constexpr double workerCycleMs = 50.0;

// Receives a message posted after the window's own two, so it runs once both lists are built.
class Stopwatch final : public plixa::Dialog {
  public:
    std::intptr_t onUser(int, std::intptr_t) override {
        stopped = Clock::now();
        plixa::toolkit().quit(0);
        return 1;
    }
    Clock::time_point stopped;
};

constexpr plixa::DialogTemplate stopwatchTemplate{
    "DIALOGSTOPWATCH", "", {0, 0, 10, 10}, plixa::ds::none, "MS Sans Serif", 8, {}};

// The master side of a pseudo-terminal, the slave's path in `slave`.
int openPty(std::string& slave) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return -1;
    slave = ptsname(master);
    return master;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Result {
    std::vector<double> fillMs;
    int pumpEntries = 0;
    int valveEntries = 0;
};

Result measure(plixa::WindowHandle stopwatchHandle, Stopwatch& stopwatch) {
    Result result;
    for (int i = 0; i < runs; ++i) {
        const plixa::WindowHandle setup = plixa::toolkit().createDialog(
            plixa::res::dialogSetup, std::make_unique<plixa::SetupWindow>(), plixa::noWindow);
        const Clock::time_point shown = Clock::now();
        plixa::ui().postUser(stopwatchHandle, 1, 0);
        plixa::toolkit().run();
        result.fillMs.push_back(
            std::chrono::duration<double, std::milli>(stopwatch.stopped - shown).count());
        plixa::Dialog* window = plixa::toolkit().dialog(setup);
        result.pumpEntries = window->itemCount(plixa::setupctl::pumpPort);
        result.valveEntries = window->itemCount(plixa::setupctl::valvePort);
        window->destroy();
    }
    return result;
}

void print(const char* layout, const Result& result) {
    std::printf("%-34s median %6.2f ms, worst %6.2f ms, lists of %d and %d entries\n", layout,
                median(result.fillMs),
                *std::max_element(result.fillMs.begin(), result.fillMs.end()), result.pumpEntries,
                result.valveEntries);
}

}  // namespace

int main(int argc, char** argv) {
    if (!getenv("DISPLAY") && !getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char pattern[] = "/tmp/plixa-bench-ports-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    const std::filesystem::path folder = pattern;
    setenv("PLIXA_PORT_DIR", pattern, 1);

    std::string pumpSlave;
    std::string valveSlave;
    const int pumpMaster = openPty(pumpSlave);
    const int valveMaster = openPty(valveSlave);
    std::error_code error;
    std::filesystem::create_symlink(pumpSlave, folder / "COM1", error);
    std::filesystem::create_symlink(valveSlave, folder / "COM2", error);
    if (pumpMaster < 0 || valveMaster < 0 || error) {
        std::fprintf(stderr, "bench_setup_ports: no pseudo-terminals\n");
        return 1;
    }

    std::string why;
    if (!plixa::startToolkit(argc, argv, why)) {
        std::fprintf(stderr, "bench_setup_ports: %s\n", why.c_str());
        return 1;
    }
    plixa::InstrumentState& state = plixa::instrumentState;
    state.config.pumpPortIndex.store(0);
    state.config.valvePortIndex.store(1);
    state.pumpPort.handle.store(plixa::openPort(0, 6));
    state.valvePort.handle.store(plixa::openPort(1, 6));
    if (!state.pumpPort.isOpen() || !state.valvePort.isOpen()) {
        std::fprintf(stderr, "bench_setup_ports: the two ports did not open\n");
        return 1;
    }
    auto stopwatchWindow = std::make_unique<Stopwatch>();
    Stopwatch& stopwatch = *stopwatchWindow;
    const plixa::WindowHandle stopwatchHandle = plixa::toolkit().createDialog(
        stopwatchTemplate, std::move(stopwatchWindow), plixa::noWindow);

    // The probes alone, without the window.
    std::vector<double> probeMs;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        for (int port = 0; port < plixa::portCount; ++port)
            plixa::probePort(port);
        probeMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }

    std::printf(
        "Setup window, 2 ports held, 48 without a device, %d runs; shown to both lists filled:\n",
        runs);
    const Result builtIn = measure(stopwatchHandle, stopwatch);
    for (int i = 2; i < plixa::portCount; ++i)
        std::filesystem::create_symlink(folder / "absent", folder / ("COM" + std::to_string(i + 1)),
                                        error);
    const Result dangling = measure(stopwatchHandle, stopwatch);
    print("  48 names in the built-in table:", builtIn);
    print("  48 links that lead nowhere:", dangling);
    std::printf("  probing 50 ports alone (table):   median %6.3f ms\n", median(probeMs));
    std::printf("  (a worker cycle is %.0f ms)\n", workerCycleMs);

    for (plixa::PortSlot* slot : {&state.pumpPort, &state.valvePort})
        plixa::closePort(slot->get());
    plixa::stopToolkit();
    close(pumpMaster);
    close(valveMaster);
    std::filesystem::remove_all(folder, error);
    return 0;
}
