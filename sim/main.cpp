// plixa-sim: the simulated bench as a program of its own, until SIGINT or SIGTERM.
// Exit status: 0 after a signal, 1 when the bench cannot start, 2 for bad usage.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "platform/pseudo_terminal.h"
#include "platform/standard_streams.h"
#include "platform/termination.h"
#include "sim/sim_bench.h"

namespace {

// The main loop's wait: woken by a stop request and by the bench when a line changes.
plixa::LineWait* mainWait = nullptr;

void poke() {
    mainWait->wake();
}

void onRequest(plixa::TerminationRequest) {
    poke();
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
    plixa::openClosedStandardStreams();
    plixa::SimOptions options;
    const plixa::ParseResult parsed =
        plixa::parseSimOptions(std::vector<std::string>(argv + 1, argv + argc), options);
    if (const int code = plixa::finishParse(plixa::simCommand(), parsed, stdout, stderr, 2);
        code >= 0) {
        return code;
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
    plixa::LineWait wait;
    if (!wait.ok(error)) {
        std::fprintf(stderr, "plixa-sim: %s\n", error.c_str());
        return 1;
    }
    mainWait = &wait;
    const plixa::TerminationScope stopRequests(onRequest);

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
    while (plixa::terminationRequestCount() == 0) {
        plixa::LineWait::Line standardInput;
        standardInput.handle = stdinOpen ? 0 : -1;
        wait.wait(-1, &standardInput, 1);
        if (standardInput.ready) {
            char buf[256];
            bool ended = false;
            const std::size_t n = plixa::readReady(0, buf, sizeof buf, ended);
            if (ended) {
                stdinOpen = false;
            } else {
                input.append(buf, n);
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
