// The plixa-sim command line: apart from the other two commands, since it alone needs the
// simulator (its fault modes).

#include <cstring>

#include "cli/option_words.h"
#include "cli/options.h"
#include "sim/sim_bench.h"

namespace plixa {

using namespace cli;

// ---- plixa-sim

const CommandSpec& simCommand() {
    // Built on the first call and shared afterwards. parseSimOptions looks the options up by these
    // same names, so a renamed option has to change in both places.
    static const CommandSpec command{
        "plixa-sim",
        "usage: plixa-sim [options]\n",
        {
            {"port-dir", "DIR",
             "folder for the COMn links (default: $PLIXA_PORT_DIR,\n"
             "else $XDG_CONFIG_HOME/plixa/ports, else ~/.config/plixa/ports)"},
            {"pump", "COMn|none", "the pump's port (default COM1)"},
            {"valve", "COMn|none", "the valve's port (default COM2)"},
            {"valve-kind", "multi|two", "multi-position (default) or two-position (A/B)"},
            {"valve-positions", "N", "positions of the multi-position valve, 2..16 (default 16)"},
            {"valve-step-ms", "MS", "time per step between neighbouring positions (default 100)"},
            {"speed", "F", "speed factor dividing every simulated duration (default 1)"},
            {"fault", "MODE", "fault mode of both instruments"},
            {"pump-fault", "MODE", "fault mode of the pump"},
            {"valve-fault", "MODE", "fault mode of the valve"},
            {"replace", nullptr,
             "take over COMn links that are live or lead elsewhere\n"
             "(without it only links of vanished pseudo-terminals are)"},
            {"version", nullptr, "print the version, and end"},
            {"help", nullptr, "print this help, and end"},
        },
        "MODE: none | silent | drop:K | delay:MS | garbage:N | overlong:LEN | hangup[:MS]\n"
        "While running, lines on standard input: \"pump MODE\", \"valve MODE\", \"state\".\n"};
    return command;
}

// Writes only the options that were given, so the values already in `options` act as defaults;
// `replace` alone is set either way. The first refused word ends the parsing, and options handled
// before it have then already been written.
ParseResult parseSimOptions(const std::vector<std::string>& args, SimOptions& options) {
    Words words;
    // Any outcome but go is passed back as it is, before `options` is touched.
    if (ParseResult result = readWords(simCommand(), args, words);
        result.outcome != ParseOutcome::go)
        return result;
    if (!words.positionals.empty())
        return refused("unexpected argument '" + words.positionals.front() + "'");
    std::string error;
    if (words.given("port-dir"))
        options.portDir = words.value("port-dir");
    for (const char* name : {"pump", "valve"}) {
        if (!words.given(name))
            continue;
        const std::string& text = words.value(name);
        // "none" is tested first because it is a valid answer but not a COM name; it is stored
        // below as an empty port name.
        if (text != "none" && !isComName(text))
            return refused(std::string("--") + name + " takes COM1 to COM50 or none, not '" + text +
                           "'");
        (std::strcmp(name, "pump") == 0 ? options.pumpPort : options.valvePort) =
            text == "none" ? std::string() : text;
    }
    if (words.given("valve-kind")) {
        const std::string& text = words.value("valve-kind");
        if (!readChoice("--valve-kind", text, {"multi", "two"}, error))
            return refused(error);
        // readChoice has let only the two words through, so whatever is not "two" is "multi".
        options.valveKind = text == "two" ? SimValveKind::twoPosition : SimValveKind::multiPosition;
    }
    long n = 0;
    if (words.given("valve-positions")) {
        // The range is checked while the number is still a long, which makes the cast to int below
        // lossless.
        if (!readWholeNumber("--valve-positions", words.value("valve-positions"), 2, 16, n, error))
            return refused(error);
        options.valvePositions = static_cast<int>(n);
    }
    if (words.given("valve-step-ms")) {
        if (!readWholeNumber("--valve-step-ms", words.value("valve-step-ms"), 1, 600000, n, error))
            return refused(error);
        options.valveStepMs = n;
    }
    // readDecimal writes straight into speedFactor, and is not called when the option is absent.
    // The factor divides durations: at 0.01 a step of 100 ms takes 10 s.
    if (words.given("speed") &&
        !readDecimal("--speed", words.value("speed"), 0.01, 100000.0, options.speedFactor, error))
        return refused(error);
    // The order of the table matters, not that of the command line: the common fault is applied
    // first and the single ones override it. With `--pump-fault none --fault silent` the valve is
    // silent and the pump has no fault.
    const std::pair<const char*, std::vector<SimFault*>> faults[] = {
        {"fault", {&options.pumpFault, &options.valveFault}},
        {"pump-fault", {&options.pumpFault}},
        {"valve-fault", {&options.valveFault}}};
    for (const auto& [name, targets] : faults) {
        if (!words.given(name))
            continue;
        SimFault fault;
        const std::string& text = words.value(name);
        // Parsed into a local first, so a refused MODE leaves the targets of this option as they
        // were.
        if (!parseSimFault(text, fault))
            return refused(std::string("--") + name + " takes a MODE (see --help), not '" + text +
                           "'");
        for (SimFault* target : targets)
            *target = fault;
    }
    options.replace = words.flags.count("replace") != 0;
    return {};
}

}  // namespace plixa
