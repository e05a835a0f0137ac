// plixa: the program entry. `plixa --simulate` runs against a simulated bench inside the process.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/instrument_state.h"
#include "app/main_window.h"
#include "comm/io_worker.h"
#include "comm/traffic_log.h"
#include "platform/gui/qt/start.h"
#include "platform/gui/toolkit.h"
#include "sim/sim_bench.h"

namespace {

constexpr int simulatedPumpPort = 0;   // COM1
constexpr int simulatedValvePort = 1;  // COM2

const char usage[] =
    "usage: plixa [--simulate] [--log FILE]\n"
    "  --simulate   run against a simulated pump and valve instead of the serial ports\n"
    "  --log FILE   append everything written to and read from the instruments to FILE\n";

std::string portName(int index) {
    if (index < 0 || index >= plixa::portCount)
        return {};
    return std::string(plixa::textView(plixa::portNames[static_cast<std::size_t>(index)]));
}

// A private port-map folder, so that the run never reaches a real instrument's device.
std::string makePortFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string pattern = std::string(runtime && *runtime ? runtime : "/tmp") + "/plixa-sim-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

// The worker never stops on its own and may be waiting for the UI thread; once the message loop
// has ended it is stopped, and the toolkit's shut-down releases a wait that would hold it.
void endWorker(plixa::IoWorker& worker) {
    auto stopped = std::async(std::launch::async, [&worker] { worker.stop(); });
    if (stopped.wait_for(std::chrono::seconds(1)) == std::future_status::ready) {
        plixa::stopToolkit();
        return;
    }
    plixa::stopToolkit();
    stopped.wait();
}

}  // namespace

int main(int argc, char** argv) {
    bool simulate = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--simulate") == 0) {
            simulate = true;
        } else if (std::strcmp(argv[i], "--log") == 0) {
            std::string why = "--log needs a file name";
            if (i + 1 >= argc || !plixa::trafficLog().open(argv[++i], why)) {
                std::fprintf(stderr, "plixa: cannot open the traffic log: %s\n", why.c_str());
                return 1;
            }
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
    }

    std::string error;
    if (!plixa::startToolkit(argc, argv, error)) {
        std::fprintf(stderr, "plixa: %s\n", error.c_str());
        return 1;
    }

    plixa::IoWorker worker;
    plixa::MainWindow mainWindow(worker);
    std::unique_ptr<plixa::SimBench> bench;
    std::string portFolder;
    if (simulate) {
        portFolder = makePortFolder();
        if (portFolder.empty()) {
            std::fprintf(stderr, "plixa: cannot make a folder for the simulated ports\n");
            plixa::stopToolkit();
            return 1;
        }
        setenv("PLIXA_PORT_DIR", portFolder.c_str(), 1);
        mainWindow.fallbackPumpPort = simulatedPumpPort;
        mainWindow.fallbackValvePort = simulatedValvePort;
        // The instruments sit on the ports the configuration names, so the program finds them
        // there exactly as on a real bench.
        mainWindow.beforeOpeningPorts = [&bench, &portFolder] {
            plixa::SimOptions options;
            options.portDir = portFolder;
            options.pumpPort = portName(plixa::instrumentState.config.pumpPortIndex.load());
            options.valvePort = portName(plixa::instrumentState.config.valvePortIndex.load());
            if (options.valvePort == options.pumpPort)
                options.valvePort.clear();
            bench = std::make_unique<plixa::SimBench>(options);
            std::string why;
            if (!bench->start(why))
                std::fprintf(stderr, "plixa: the simulated bench did not start: %s\n", why.c_str());
        };
    }

    // For the start-up benchmark: one line once the Test window is up.
    if (const char* marker = std::getenv("PLIXA_STARTUP_MARKER"); marker && *marker) {
        mainWindow.testWindowOpened = [] {
            std::fprintf(stderr, "plixa: test window shown\n");
            std::fflush(stderr);
        };
    }

    const plixa::WindowHandle frame = plixa::createMainWindow(mainWindow);
    int exitCode = 0;
    if (frame != plixa::noWindow) {
        plixa::toolkit().closeOnTerminationSignals(frame);
        exitCode = plixa::toolkit().run();
    }
    endWorker(worker);
    plixa::trafficLog().close();
    if (bench)
        bench->stop();
    if (!portFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(portFolder, ignored);
    }
    return exitCode;
}
