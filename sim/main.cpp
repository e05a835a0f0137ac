// plixa-sim: the simulated bench as a program of its own, until SIGINT or SIGTERM.
// Exit status: 0 after a signal, 1 when the bench cannot start, 2 for bad usage.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/version.h"
#include "sim/sim_bench.h"

namespace {

volatile sig_atomic_t quitSignal = 0;
// Wakes the main loop: written by the signal handler and by the bench when a line changes.
int wakePipe[2] = {-1, -1};

void poke() {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = write(wakePipe[1], &byte, 1);
}

void onSignal(int sig) {
    quitSignal = sig;
    poke();
}

const char usage[] =
    "usage: plixa-sim [options]\n"
    "  --port-dir DIR         folder for the COMn links (default: $PLIXA_PORT_DIR,\n"
    "                         else $XDG_CONFIG_HOME/plixa/ports, else ~/.config/plixa/ports)\n"
    "  --pump COMn|none       the pump's port (default COM1)\n"
    "  --valve COMn|none      the valve's port (default COM2)\n"
    "  --valve-kind multi|two multi-position (default) or two-position (A/B)\n"
    "  --valve-positions N    positions of the multi-position valve, 2..16 (default 16)\n"
    "  --valve-step-ms MS     time per step between neighbouring positions (default 100)\n"
    "  --speed F              speed factor dividing every simulated duration (default 1)\n"
    "  --fault MODE           fault mode of both instruments\n"
    "  --pump-fault MODE      fault mode of the pump\n"
    "  --valve-fault MODE     fault mode of the valve\n"
    "  --replace              take over COMn links that are live or lead elsewhere\n"
    "                         (without it only links of vanished pseudo-terminals are)\n"
    "MODE: none | silent | drop:K | delay:MS | garbage:N | overlong:LEN | hangup[:MS]\n"
    "While running, lines on standard input: \"pump MODE\", \"valve MODE\", \"state\".\n";

bool parsePort(const char* arg, std::string& port) {
    port = std::strcmp(arg, "none") == 0 ? std::string() : std::string(arg);
    return true;
}

bool parseInt(const char* arg, long lo, long hi, long& value) {
    char* end = nullptr;
    const long v = std::strtol(arg, &end, 10);
    if (end == arg || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    value = v;
    return true;
}

void printState(const plixa::SimBench& bench) {
    using plixa::SimInstrument;
    if (bench.present(SimInstrument::pump)) {
        const auto p = bench.pumpState();
        std::printf("pump: position %lld counts, %s, VM=%lld, SL=%lld, program %s%s, %llu lines\n",
                    static_cast<long long>(p.positionCounts), p.moving ? "moving" : "idle",
                    static_cast<long long>(p.velocity), static_cast<long long>(p.slewVelocity),
                    p.programStored ? "stored" : "none", p.programRunning ? " and running" : "",
                    static_cast<unsigned long long>(p.linesTotal));
    }
    if (bench.present(SimInstrument::valve)) {
        const auto v = bench.valveState();
        const std::string position = bench.options().valveKind == plixa::SimValveKind::twoPosition
                                         ? std::string(v.position == 1 ? "A" : "B")
                                         : std::to_string(v.position);
        std::printf("valve: position %s%s, %llu lines\n", position.c_str(),
                    v.moving ? " (moving)" : "", static_cast<unsigned long long>(v.linesTotal));
    }
    std::fflush(stdout);
}

void printAttached(const plixa::SimBench& bench, plixa::SimInstrument which) {
    const char* name = which == plixa::SimInstrument::pump ? "pump" : "valve";
    if (bench.attached(which)) {
        std::printf("%s attached: %s -> %s\n", name, bench.linkPath(which).c_str(),
                    bench.devicePath(which).c_str());
    } else {
        std::printf("%s hung up: %s removed\n", name, bench.linkPath(which).c_str());
    }
    std::fflush(stdout);
}

void handleCommand(plixa::SimBench& bench, std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        return;
    }
    if (line == "state") {
        printState(bench);
        return;
    }
    const auto space = line.find(' ');
    const std::string_view who = line.substr(0, space);
    plixa::SimFault fault;
    if (space == std::string_view::npos || (who != "pump" && who != "valve") ||
        !plixa::parseSimFault(line.substr(space + 1), fault)) {
        std::printf("commands: pump MODE | valve MODE | state\n");
        std::fflush(stdout);
        return;
    }
    const auto which = who == "pump" ? plixa::SimInstrument::pump : plixa::SimInstrument::valve;
    bench.setFault(which, fault);
    std::printf("%s fault: %s\n", std::string(who).c_str(), plixa::describeSimFault(fault).c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    plixa::SimOptions options;
    static const char* const valued[] = {
        "--port-dir",      "--pump",  "--valve", "--valve-kind", "--valve-positions",
        "--valve-step-ms", "--speed", "--fault", "--pump-fault", "--valve-fault"};
    for (int i = 1; i < argc; ++i) {
        const std::string_view opt = argv[i];
        if (opt == "--help" || opt == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (opt == "--version") {
            std::printf("plixa-sim %s\n", plixa::programVersion);
            return 0;
        }
        if (opt == "--replace") {
            options.replace = true;
            continue;
        }
        bool known = false;
        for (const char* name : valued) {
            known = known || opt == name;
        }
        if (!known) {
            std::fprintf(stderr, "plixa-sim: unknown option %s\n%s", argv[i], usage);
            return 2;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "plixa-sim: %s needs a value\n%s", argv[i], usage);
            return 2;
        }
        const char* arg = argv[++i];
        long n = 0;
        bool ok = true;
        if (opt == "--port-dir") {
            options.portDir = arg;
            ok = *arg != '\0';
        } else if (opt == "--pump") {
            ok = parsePort(arg, options.pumpPort);
        } else if (opt == "--valve") {
            ok = parsePort(arg, options.valvePort);
        } else if (opt == "--valve-kind") {
            ok = std::strcmp(arg, "multi") == 0 || std::strcmp(arg, "two") == 0;
            options.valveKind = std::strcmp(arg, "two") == 0 ? plixa::SimValveKind::twoPosition
                                                             : plixa::SimValveKind::multiPosition;
        } else if (opt == "--valve-positions") {
            ok = parseInt(arg, 2, 16, n);
            options.valvePositions = static_cast<int>(n);
        } else if (opt == "--valve-step-ms") {
            ok = parseInt(arg, 1, 600000, n);
            options.valveStepMs = n;
        } else if (opt == "--speed") {
            char* end = nullptr;
            options.speedFactor = std::strtod(arg, &end);
            ok = end != arg && *end == '\0';
        } else if (opt == "--fault") {
            ok = plixa::parseSimFault(arg, options.pumpFault);
            options.valveFault = options.pumpFault;
        } else if (opt == "--pump-fault") {
            ok = plixa::parseSimFault(arg, options.pumpFault);
        } else {
            ok = plixa::parseSimFault(arg, options.valveFault);
        }
        if (!ok) {
            std::fprintf(stderr, "plixa-sim: bad value for %s: %s\n", argv[i - 1], arg);
            return 2;
        }
    }
    // A folder the operator named in the environment is as explicit as --port-dir: it is not
    // made from the root down either.
    if (const char* named = std::getenv("PLIXA_PORT_DIR");
        options.portDir.empty() && named && *named) {
        options.portDir = named;
    }
    std::string error;
    if (!plixa::validSimOptions(options, error)) {
        std::fprintf(stderr, "plixa-sim: %s\n", error.c_str());
        return 2;
    }
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("plixa-sim: pipe");
        return 1;
    }

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    plixa::SimBench bench(options);
    bench.setAttachWatcher(poke);
    if (!bench.start(error)) {
        std::fprintf(stderr, "plixa-sim: %s\n", error.c_str());
        return 1;
    }
    using plixa::SimInstrument;
    int seen[2] = {0, 0};
    bool wasAttached[2] = {false, false};
    const SimInstrument instruments[2] = {SimInstrument::pump, SimInstrument::valve};
    for (int k = 0; k < 2; ++k) {
        if (bench.present(instruments[k])) {
            printAttached(bench, instruments[k]);
            seen[k] = bench.attachCount(instruments[k]);
            wasAttached[k] = bench.attached(instruments[k]);
        }
    }
    std::printf("speed factor %g; Ctrl-C ends\n", bench.options().speedFactor);
    std::fflush(stdout);

    bool stdinOpen = true;
    std::string input;
    while (quitSignal == 0) {
        pollfd fds[2] = {{wakePipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, stdinOpen ? 2 : 1, -1) < 0) {
            continue;  // a signal; the loop condition sees it
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (read(wakePipe[0], drain, sizeof drain) > 0) {
            }
        }
        if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
            char buf[256];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                stdinOpen = false;
            } else {
                input.append(buf, static_cast<std::size_t>(n));
                for (std::size_t nl; (nl = input.find('\n')) != std::string::npos;) {
                    handleCommand(bench, std::string_view(input).substr(0, nl));
                    input.erase(0, nl + 1);
                }
                if (input.size() > 1024) {
                    input.clear();
                }
            }
        }
        for (int k = 0; k < 2; ++k) {
            if (!bench.present(instruments[k])) {
                continue;
            }
            const bool now = bench.attached(instruments[k]);
            const int count = bench.attachCount(instruments[k]);
            if (now != wasAttached[k] || count != seen[k]) {
                printAttached(bench, instruments[k]);
                wasAttached[k] = now;
                seen[k] = count;
            }
        }
    }
    bench.stop();
    std::printf("stopped; links removed\n");
    return 0;
}
