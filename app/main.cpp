// plixa: the program entry. A subcommand or a tool option runs before any window exists; otherwise
// the main window starts, on the serial ports or (--simulate) on a simulated bench in the process.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/instrument_state.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "cli/options.h"
#include "cli/port_command.h"
#include "cli/run_command.h"
#include "comm/io_worker.h"
#include "comm/traffic_log.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/gui/start.h"
#include "platform/gui/toolkit.h"
#include "platform/gui/ui_bridge.h"
#include "platform/process.h"
#include "platform/pseudo_terminal.h"
#include "platform/standard_streams.h"
#include "platform/termination.h"
#include "platform/user_folder.h"
#include "sim/sim_bench.h"

namespace {

constexpr int simulatedPumpPort = 0;   // COM1
constexpr int simulatedValvePort = 1;  // COM2

constexpr char alreadyRunning[] = "PLIXA is already running in this folder";

// ---- Subcommands: `plixa NAME ARGS...`, looked up before the options are parsed. Each gets the
// words after NAME and returns the exit code. Add one here.
using Subcommand = std::function<int(const std::vector<std::string>& args)>;

Subcommand findSubcommand(std::string_view name) {
    // `run` needs no display and loads no window toolkit: it is chosen before either starts.
    if (name == "run")
        return [](const std::vector<std::string>& args) { return plixa::runCommand(args); };
    return {};
}

// The words after the program's name, in UTF-8 whatever the system's code page.
std::vector<std::string> commandWords(int argc, char** argv) {
    std::vector<std::string> words = plixa::utf8Arguments(argc, argv);
    if (!words.empty())
        words.erase(words.begin());
    return words;
}

int badUsage(const std::string& why) {
    return plixa::plixaBadUsage(why);
}

bool enterFolder(const std::string& folder) {
    std::string why;
    if (!plixa::makeFolders(folder, why) || !plixa::changeFolder(folder, why)) {
        std::fprintf(stderr, "plixa: cannot start in %s: %s\n", folder.c_str(), why.c_str());
        return false;
    }
    return true;
}

std::string portName(int index) {
    if (index < 0 || index >= plixa::portCount)
        return {};
    return std::string(plixa::textView(plixa::portNames[static_cast<std::size_t>(index)]));
}

// A private port-map folder, so that the run never reaches a real instrument's device.
std::string makePortFolder() {
    return plixa::makePrivatePortFolder("plixa-sim");
}

// Once the message loop has ended nothing answers the worker's waits for the UI thread any more,
// so the toolkit releases them (and refuses new ones) before the worker is stopped: it then ends
// within a cycle instead of waiting on a window that will never answer.
void endWorker(plixa::IoWorker& worker) {
    plixa::shutDownToolkit();
    worker.stop();
    plixa::stopToolkit();
}

// What the end of the windowed program must do even when a library ends it with exit() (Qt
// does when the display connection breaks): set while the main window lives.
struct RunningWindows {
    plixa::MainWindow* window = nullptr;
    plixa::IoWorker* worker = nullptr;
    std::unique_ptr<plixa::SimBench>* bench = nullptr;
    const std::string* portFolder = nullptr;
    std::thread::id uiThread;
};
RunningWindows* running = nullptr;

constexpr int displayLostStatus = 4;

void endFromExit() {
    RunningWindows* program = std::exchange(running, nullptr);
    if (program == nullptr)
        return;
    // The worker may be waiting for the UI thread, which will never answer now: released, it
    // can still write a stop line that the device refused at first.
    plixa::shutDownToolkit();
    program->window->endRun(/*operatorPresent=*/false);
    // A thread that may be one of those to be joined leaves them running.
    if (std::this_thread::get_id() == program->uiThread) {
        program->worker->stop();
        plixa::trafficLog().close();
        if (*program->bench)
            (*program->bench)->stop();
        if (!program->portFolder->empty())
            plixa::removeTree(*program->portFolder);
    }
    if (plixa::displayConnectionLost()) {
        std::fflush(nullptr);
        std::_Exit(displayLostStatus);
    }
}

// Written to the traffic log once: stderr and stdout carry diagnostics only, so a reader that
// went away (`plixa 2>&1 | head -c1`) costs their text and never the operator's run.
void noteLostOutput() {
    const bool err = plixa::consoleOutputBroken(stderr);
    const bool out = plixa::consoleOutputBroken(stdout);
    const char* which = err && out ? "stdout and stderr" : out ? "stdout" : "stderr";
    plixa::trafficLog().record(plixa::TrafficInstrument::pump, plixa::TrafficDirection::note,
                               std::string("the program's ") + which +
                                   (err && out ? " have" : " has") +
                                   " no reader any more; what the program writes there is dropped");
}

}  // namespace

int main(int argc, char** argv) {
    plixa::openClosedStandardStreams();
    const std::vector<std::string> words = commandWords(argc, argv);
    if (!words.empty() && words.front()[0] != '-') {
        if (Subcommand run = findSubcommand(words.front()))
            return run(std::vector<std::string>(words.begin() + 1, words.end()));
        return badUsage("unknown command '" + words.front() + "'");
    }
    plixa::failWritesPastFileSizeLimit();
    plixa::PlixaOptions options;
    const plixa::ParseResult parsed = plixa::parsePlixaOptions(words, options);
    if (const int code = plixa::finishParse(plixa::plixaCommand(), parsed, stdout, stderr,
                                            plixa::plixaUsageError);
        code >= 0)
        return code;
    if (options.ports || !options.mapPort.empty() || !options.unmapPort.empty())
        return plixa::runPortTool(options);
    // The windows' stdout and stderr carry diagnostics only; a tool's output is its result.
    plixa::failWritesToClosedPipes();
    // A relative log path names a file in the folder the command was given in.
    if (!options.log.empty()) {
        std::string why;
        if (!plixa::trafficLog().open(options.log, why,
                                      options.logLimitMb * plixa::TrafficLog::megabyte)) {
            std::fprintf(stderr, "plixa: cannot open the traffic log: %s\n", why.c_str());
            return 1;
        }
    }
    if (!options.userFolder.empty()) {
        std::string why;
        options.folder = plixa::userDataFolder(options.userFolder, why);
        if (options.folder.empty()) {
            std::fprintf(stderr, "plixa: no folder for --user-folder %s: %s\n",
                         options.userFolder.c_str(), why.c_str());
            return 1;
        }
    }
    if (!options.folder.empty() && !enterFolder(options.folder))
        return 1;

    std::string error;
    const plixa::SettingsLock lock = plixa::lockSettingsFolder(error);
    if (lock == plixa::SettingsLock::unavailable)
        std::fprintf(stderr, "plixa: %s\n", error.c_str());
    const bool started = plixa::startToolkit(argc, argv, error);
    if (lock == plixa::SettingsLock::busy) {
        std::fprintf(stderr, "plixa: %s\n", alreadyRunning);
        if (started) {
            plixa::toolkit().closeOnTerminationSignals(plixa::noWindow);  // a signal ends the box
            plixa::ui().messageBox(plixa::noWindow, alreadyRunning, "PLIXA",
                                   plixa::MessageButtons::ok);
            plixa::stopToolkit();
        }
        return 1;
    }
    if (!started) {
        std::fprintf(stderr, "plixa: %s\n", error.c_str());
        return 1;
    }
    // Before the main window: its creation may already show a box.
    plixa::toolkit().closeOnTerminationSignals(plixa::noWindow);
    plixa::toolkit().setLostOutputHook(noteLostOutput);

    plixa::IoWorker worker;
    plixa::MainWindow mainWindow(worker);
    std::unique_ptr<plixa::SimBench> bench;
    std::string portFolder;
    if (options.simulate) {
        portFolder = makePortFolder();
        if (portFolder.empty()) {
            std::fprintf(stderr, "plixa: cannot make a folder for the simulated ports\n");
            plixa::stopToolkit();
            return 1;
        }
        plixa::setEnvironmentVariable("PLIXA_PORT_DIR", portFolder.c_str());
        mainWindow.titleSuffix = " (simulated bench)";
        mainWindow.fallbackPumpPort = simulatedPumpPort;
        mainWindow.fallbackValvePort = simulatedValvePort;
        // The instruments sit on the ports the configuration names, so the program finds them
        // there exactly as on a real bench.
        mainWindow.beforeOpeningPorts = [&bench, &portFolder] {
            plixa::SimOptions simOptions;
            simOptions.portDir = portFolder;
            simOptions.pumpPort = portName(plixa::instrumentState.config.pumpPortIndex.load());
            simOptions.valvePort = portName(plixa::instrumentState.config.valvePortIndex.load());
            if (simOptions.valvePort == simOptions.pumpPort)
                simOptions.valvePort.clear();
            bench = std::make_unique<plixa::SimBench>(simOptions);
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

    RunningWindows windows{&mainWindow, &worker, &bench, &portFolder, std::this_thread::get_id()};
    running = &windows;
    std::atexit(endFromExit);
    const plixa::WindowHandle frame = plixa::createMainWindow(mainWindow);
    int exitCode = 0;
    if (frame != plixa::noWindow)
        exitCode = plixa::toolkit().run();
    running = nullptr;
    endWorker(worker);
    plixa::trafficLog().close();
    if (bench)
        bench->stop();
    if (!portFolder.empty())
        plixa::removeTree(portFolder);
    return exitCode;
}
