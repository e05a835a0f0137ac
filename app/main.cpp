// plixa: the program entry. A subcommand or a tool option runs before any window exists; otherwise
// the main window starts, on the serial ports or (--simulate) on a simulated bench in the process.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QStringList>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/instrument_state.h"
#include "app/main_window.h"
#include "app/port_tools.h"
#include "app/run_command.h"
#include "app/settings.h"
#include "app/version.h"
#include "comm/io_worker.h"
#include "comm/traffic_log.h"
#include "platform/gui/qt/qt_toolkit.h"
#include "platform/gui/qt/start.h"
#include "platform/gui/toolkit.h"
#include "platform/gui/ui_bridge.h"
#include "sim/sim_bench.h"

namespace {

constexpr int simulatedPumpPort = 0;   // COM1
constexpr int simulatedValvePort = 1;  // COM2
constexpr int usageError = 2;

constexpr char alreadyRunning[] = "PLIXA is already running in this folder";

// ---- Subcommands: `plixa NAME ARGS...`, looked up before the options are parsed. Each gets the
// arguments from NAME on (argv[0] is NAME) and returns the exit code. Add one here.
using Subcommand = std::function<int(int argc, char** argv)>;

Subcommand findSubcommand(std::string_view name) {
    // `run` needs no display and loads no window toolkit: it is chosen before either starts.
    if (name == "run")
        return [](int argc, char** argv) { return plixa::runCommand(argc, argv); };
    return {};
}

// ---- Options: a row in this table, a field in Options, and a line in readOptions.
struct OptionRow {
    const char* name;
    const char* valueName;  // null for a flag
    const char* help;
};

constexpr OptionRow optionRows[] = {
    {"simulate", nullptr, "run against a simulated pump and valve instead of the serial ports"},
    {"folder", "DIR", "start in DIR (made when missing): setup.txt is read and saved there"},
    {"log", "FILE", "append everything written to and read from the instruments to FILE"},
    {"ports", nullptr, "list COM1..COM50 with their devices, and end"},
    {"map-port", "COMn", "followed by DEVICE: make COMn lead to DEVICE, and end"},
    {"unmap-port", "COMn", "let COMn lead to its built-in device again, and end"},
    {"version", nullptr, "print the version, and end"},
    {"help", nullptr, "print this help, and end"},
};

struct Options {
    bool simulate = false;
    std::string folder;
    std::string log;
    bool ports = false;
    std::string mapPort;  // with mapDevice
    std::string mapDevice;
    std::string unmapPort;
};

std::string helpText() {
    std::string text =
        "usage: plixa [--simulate] [--folder DIR] [--log FILE]\n"
        "       plixa --ports | --map-port COMn DEVICE | --unmap-port COMn\n"
        "       plixa run [options] METHOD.pmf   (see plixa run --help)\n"
        "Runs the liquid-handling bench; setup.txt is in the start folder. 'plixa run' runs or\n"
        "rehearses (--simulate) a method from the command line, without a window.\n\n";
    for (const OptionRow& row : optionRows) {
        std::string left = std::string("  --") + row.name;
        if (row.valueName)
            left += std::string(" ") + row.valueName;
        if (left.size() < 22)
            left.resize(22, ' ');
        else
            left += "  ";
        text += left + row.help + "\n";
    }
    return text;
}

std::string toText(const QString& value) {
    return value.toLocal8Bit().toStdString();
}

int badUsage(const std::string& why) {
    std::fprintf(stderr, "plixa: %s\nTry 'plixa --help'.\n", why.c_str());
    return usageError;
}

// Fills options; -1 to go on, else the exit code (help, version, bad usage).
int readOptions(int argc, char** argv, Options& options) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    for (const OptionRow& row : optionRows) {
        QStringList names{QString::fromLatin1(row.name)};
        if (std::strcmp(row.name, "help") == 0)
            names.prepend(QStringLiteral("h"));
        QCommandLineOption option(names, QString::fromLatin1(row.help));
        if (row.valueName)
            option.setValueName(QString::fromLatin1(row.valueName));
        parser.addOption(option);
    }
    if (!parser.parse(arguments))
        return badUsage(toText(parser.errorText()));
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("plixa %s\n", plixa::programVersion);
        return 0;
    }
    auto value = [&parser](const char* name) {
        return toText(parser.value(QString::fromLatin1(name)));
    };
    options.simulate = parser.isSet(QStringLiteral("simulate"));
    options.folder = value("folder");
    options.ports = parser.isSet(QStringLiteral("ports"));
    options.mapPort = value("map-port");
    options.unmapPort = value("unmap-port");
    if (parser.isSet(QStringLiteral("folder")) && options.folder.empty())
        return badUsage("--folder needs a folder");
    options.log = value("log");
    if (parser.isSet(QStringLiteral("log")) && options.log.empty())
        return badUsage("--log needs a file name");

    const int tools = int(options.ports) + int(parser.isSet(QStringLiteral("map-port"))) +
                      int(parser.isSet(QStringLiteral("unmap-port")));
    if (tools > 1)
        return badUsage("--ports, --map-port and --unmap-port go alone");
    QStringList rest = parser.positionalArguments();
    if (parser.isSet(QStringLiteral("map-port"))) {
        if (rest.size() != 1)
            return badUsage("--map-port needs COMn and then DEVICE");
        options.mapDevice = toText(rest.takeFirst());
    }
    if (!rest.isEmpty())
        return badUsage("unexpected argument '" + toText(rest.first()) + "'");
    return -1;
}

// ---- The tools that end without a window.
int runPortTool(const Options& options) {
    std::string message;
    if (options.ports) {
        std::fputs(plixa::formatPorts(plixa::describePorts()).c_str(), stdout);
        return 0;
    }
    const std::string& name = options.mapPort.empty() ? options.unmapPort : options.mapPort;
    if (!plixa::isPortName(name))
        return badUsage("'" + name + "' is not a port name (COM1 to COM50)");
    const bool done = options.mapPort.empty() ? plixa::unmapPort(name, message)
                                              : plixa::mapPort(name, options.mapDevice, message);
    std::fprintf(done ? stdout : stderr, "%s%s\n", done ? "" : "plixa: ", message.c_str());
    return done ? 0 : 1;
}

bool enterFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || ::chdir(folder.c_str()) != 0) {
        std::fprintf(stderr, "plixa: cannot start in %s: %s\n", folder.c_str(),
                     ec ? ec.message().c_str() : std::strerror(errno));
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
    if (plixa::qt::QtToolkit* kit = plixa::qt::qtToolkit())
        kit->shutDown();
    worker.stop();
    plixa::stopToolkit();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && argv[1][0] != '-') {
        if (Subcommand run = findSubcommand(argv[1]))
            return run(argc - 1, argv + 1);
        return badUsage(std::string("unknown command '") + argv[1] + "'");
    }
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit fails a write with its reason instead
    Options options;
    if (const int code = readOptions(argc, argv, options); code >= 0)
        return code;
    if (options.ports || !options.mapPort.empty() || !options.unmapPort.empty())
        return runPortTool(options);
    // A relative log path names a file in the folder the command was given in.
    if (!options.log.empty()) {
        std::string why;
        if (!plixa::trafficLog().open(options.log, why)) {
            std::fprintf(stderr, "plixa: cannot open the traffic log: %s\n", why.c_str());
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
        setenv("PLIXA_PORT_DIR", portFolder.c_str(), 1);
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

    const plixa::WindowHandle frame = plixa::createMainWindow(mainWindow);
    int exitCode = 0;
    if (frame != plixa::noWindow)
        exitCode = plixa::toolkit().run();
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
