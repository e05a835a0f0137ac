#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <set>

#include "app/version.h"
#include "cli/option_words.h"

namespace plixa {

namespace cli {

const OptionSpec* findOption(const CommandSpec& command, std::string_view name) {
    for (const OptionSpec& option : command.options)
        if (name == option.name)
            return &option;
    return nullptr;
}

std::string dashed(const OptionSpec& option) {
    return std::string("--") + option.name;
}

ParseResult refused(std::string why) {
    return {ParseOutcome::refused, std::move(why)};
}

ParseResult readWords(const CommandSpec& command, const std::vector<std::string>& args,
                      Words& words) {
    // CLI11 would take `--flag=value` as a value for the flag, and the word after `--option=`
    // as the option's value.
    for (const std::string& word : args) {
        if (word == "--")
            break;
        const std::size_t eq = word.find('=');
        if (word.rfind("--", 0) != 0 || eq == std::string::npos)
            continue;
        const OptionSpec* option = findOption(command, std::string_view(word).substr(2, eq - 2));
        if (option && !option->value)
            return refused(dashed(*option) + " takes no value");
        if (option && eq + 1 == word.size())
            return refused(dashed(*option) + " needs a value (" + option->value + ")");
    }

    CLI::App app;
    app.set_help_flag();
    app.allow_extras();
    std::vector<std::pair<const OptionSpec*, CLI::Option*>> added;
    for (const OptionSpec& option : command.options) {
        std::string names = dashed(option);
        if (std::strcmp(option.name, "help") == 0)
            names = "-h," + names;
        CLI::Option* o = option.value ? app.add_option(names)->expected(0, 1) : app.add_flag(names);
        o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        added.emplace_back(&option, o);
    }
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        return refused(e.what());
    } catch (const std::exception& e) {
        return refused(e.what());
    }

    for (const auto& [option, o] : added) {
        if (o->count() == 0)
            continue;
        if (std::strcmp(option->name, "help") == 0)
            return {ParseOutcome::help, {}};
    }
    for (const auto& [option, o] : added) {
        if (o->count() == 0)
            continue;
        if (o->count() > 1)
            return refused(dashed(*option) + " is given more than once");
        if (!option->value) {
            words.flags.insert(option->name);
            continue;
        }
        const std::vector<std::string>& results = o->results();
        if (results.empty() || results.front().empty())
            return refused(dashed(*option) + " needs a value (" + option->value + ")");
        words.values[option->name] = results.front();
    }
    if (words.flags.count("version"))
        return {ParseOutcome::version, {}};

    bool optionsEnded = false;
    for (const std::string& word : app.remaining()) {
        if (!optionsEnded && word == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && word.size() > 1 && word[0] == '-') {
            return refused("unknown option " + word.substr(0, word.find('=')));
        } else {
            words.positionals.push_back(word);
        }
    }
    return {};
}

bool readChoice(const std::string& option, const std::string& text,
                std::initializer_list<const char*> choices, std::string& error) {
    for (const char* choice : choices)
        if (text == choice)
            return true;
    error = option + " takes";
    const char* separator = " ";
    for (const char* choice : choices) {
        error += separator;
        error += choice;
        separator = " or ";
    }
    error += ", not '" + text + "'";
    return false;
}

// --log-limit: a whole number of megabytes, and only beside --log.
ParseResult readLogLimit(const Words& words, long& limitMb) {
    if (!words.given("log-limit"))
        return {};
    std::string error;
    if (!readWholeNumber("--log-limit", words.value("log-limit"), 1, 1000000, limitMb, error))
        return refused(error);
    if (!words.given("log"))
        return refused("--log-limit needs --log");
    return {};
}

}  // namespace cli

using namespace cli;

// ---- Values

bool readWholeNumber(const std::string& option, const std::string& text, long lo, long hi,
                     long& value, std::string& error) {
    long n = 0;
    const char* end = text.data() + text.size();
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
    const auto [stop, ec] = std::from_chars(text.data(), end, n);
    if (!digits || ec != std::errc() || stop != end || n < lo || n > hi) {
        error = option + " takes a whole number from " + std::to_string(lo) + " to " +
                std::to_string(hi) + ", not '" + text + "'";
        return false;
    }
    value = n;
    return true;
}

bool readDecimal(const std::string& option, const std::string& text, double lo, double hi,
                 double& value, std::string& error) {
    std::size_t digits = 0;
    std::size_t points = 0;
    std::size_t commas = 0;
    for (const char c : text) {
        digits += c >= '0' && c <= '9';
        points += c == '.';
        commas += c == ',';
    }
    if (commas == 1 && points == 0 && digits + 1 == text.size() && digits > 0) {
        std::string withPoint = text;
        std::replace(withPoint.begin(), withPoint.end(), ',', '.');
        error = option + " " + text + ": use a point for decimals (" + withPoint + ")";
        return false;
    }
    char lowText[32];
    char highText[32];
    std::snprintf(lowText, sizeof lowText, "%g", lo);
    std::snprintf(highText, sizeof highText, "%g", hi);
    double f = 0.0;
    const char* end = text.data() + text.size();
    const bool wellFormed = digits > 0 && points <= 1 && digits + points == text.size();
    // from_chars, unlike strtod, reads a point whatever the locale says.
    const auto [stop, ec] = std::from_chars(text.data(), end, f, std::chars_format::fixed);
    if (!wellFormed || ec != std::errc() || stop != end || !(f >= lo && f <= hi)) {
        error =
            option + " takes a number from " + lowText + " to " + highText + ", not '" + text + "'";
        return false;
    }
    value = f;
    return true;
}

bool isComName(const std::string& text) {
    if (text.size() < 4 || text.size() > 5 || text.compare(0, 3, "COM") != 0 || text[3] == '0')
        return false;
    long n = 0;
    std::string ignored;
    return readWholeNumber("", text.substr(3), 1, 50, n, ignored);
}

// ---- Help and messages

std::string helpText(const CommandSpec& command) {
    const auto left = [](const OptionSpec& option) {
        std::string text = std::strcmp(option.name, "help") == 0 ? "  -h, " : "  ";
        text += dashed(option);
        if (option.value)
            text += std::string(" ") + option.value;
        return text;
    };
    std::size_t width = 0;
    for (const OptionSpec& option : command.options)
        width = std::max(width, left(option).size() + 2);
    std::string text = command.usage;
    for (const OptionSpec& option : command.options) {
        std::string line = left(option);
        line.resize(width, ' ');
        // A help text of several lines continues under its first line.
        for (const char* c = option.help; *c; ++c) {
            line += *c;
            if (*c == '\n')
                line.append(width, ' ');
        }
        text += line + "\n";
    }
    return text + command.footer;
}

int finishParse(const CommandSpec& command, const ParseResult& result, std::FILE* out,
                std::FILE* err, int usageStatus) {
    switch (result.outcome) {
        case ParseOutcome::go:
            return -1;
        case ParseOutcome::help:
            std::fputs(helpText(command).c_str(), out);
            return 0;
        case ParseOutcome::version:
            std::fprintf(out, "%s %s\n", command.program, programVersion);
            return 0;
        case ParseOutcome::refused:
            break;
    }
    std::fprintf(err, "%s: %s\nTry '%s --help'.\n", command.program, result.error.c_str(),
                 command.program);
    return usageStatus;
}

// ---- plixa

const CommandSpec& plixaCommand() {
    static const CommandSpec command{
        "plixa",
        "usage: plixa [--simulate] [--folder DIR | --user-folder NAME]\n"
        "             [--log FILE [--log-limit MB]]\n"
        "       plixa --ports | --map-port COMn DEVICE | --unmap-port COMn\n"
        "       plixa run [options] METHOD.pmf   (see plixa run --help)\n"
        "Runs the liquid-handling bench; setup.txt is in the start folder. 'plixa run' runs or\n"
        "rehearses (--simulate) a method from the command line, without a window.\n\n",
        {
            {"simulate", nullptr, "run against a simulated pump and valve instead of the ports"},
            {"folder", "DIR",
             "start in DIR (made when missing): setup.txt is read and saved there"},
            {"user-folder", "NAME",
             "start in this user's data folder NAME (made when missing), such as bench"},
            {"log", "FILE",
             "append everything written to and read from the instruments to FILE\n"
             "(- for stderr)"},
            {"log-limit", "MB",
             "at MB megabytes FILE becomes FILE.1 and starts anew (default 100)"},
            {"ports", nullptr,
             "list the serial devices and the COM names that reach them, and end"},
            {"map-port", "COMn", "followed by DEVICE: make COMn lead to DEVICE, and end"},
            {"unmap-port", "COMn", "let COMn lead to its built-in device again, and end"},
            {"version", nullptr, "print the version, and end"},
            {"help", nullptr, "print this help, and end"},
        },
        "DEVICE is a path, or a name in /dev such as ttyUSB0. A value that begins with '-' is\n"
        "joined to its option with '=' (--log=-x.log).\n"};
    return command;
}

ParseResult parsePlixaOptions(const std::vector<std::string>& args, PlixaOptions& options) {
    Words words;
    if (ParseResult result = readWords(plixaCommand(), args, words);
        result.outcome != ParseOutcome::go)
        return result;
    options.simulate = words.flags.count("simulate") != 0;
    options.ports = words.flags.count("ports") != 0;
    options.folder = words.value("folder");
    options.userFolder = words.value("user-folder");
    if (!options.userFolder.empty() && !options.folder.empty())
        return refused("--user-folder and --folder cannot go together");
    // One folder's name, so that it stays inside the user's data folder.
    constexpr char nameCharacters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";
    const std::string& folderName = options.userFolder;
    if (!folderName.empty() &&
        (folderName[0] == '.' || folderName.find_first_not_of(nameCharacters) != std::string::npos))
        return refused("--user-folder takes a folder name such as bench, not '" +
                       options.userFolder + "'");
    options.log = words.value("log");
    if (ParseResult limit = readLogLimit(words, options.logLimitMb);
        limit.outcome != ParseOutcome::go)
        return limit;
    options.mapPort = words.value("map-port");
    options.unmapPort = words.value("unmap-port");
    const int tools =
        int(options.ports) + int(words.given("map-port")) + int(words.given("unmap-port"));
    if (tools > 1)
        return refused("--ports, --map-port and --unmap-port go alone");
    // A tool ends before the program would use any other option.
    if (tools == 1) {
        const char* tool = options.ports             ? "--ports"
                           : words.given("map-port") ? "--map-port"
                                                     : "--unmap-port";
        for (const OptionSpec& option : plixaCommand().options)
            if (words.given(option.name) && dashed(option) != tool)
                return refused(dashed(option) + " cannot go with " + tool);
    }
    for (const std::string* name : {&options.mapPort, &options.unmapPort})
        if (!name->empty() && !isComName(*name))
            return refused("'" + *name + "' is not a port name (COM1 to COM50)");
    std::vector<std::string>& rest = words.positionals;
    if (words.given("map-port")) {
        if (rest.size() > 1)
            return refused("unexpected argument '" + rest[1] + "'");
        if (rest.size() != 1 || rest.front().empty())
            return refused("--map-port needs COMn and then DEVICE");
        options.mapDevice = rest.front();
        rest.clear();
    }
    if (!rest.empty())
        return refused("unexpected argument '" + rest.front() + "'");
    return {};
}

// ---- plixa run

const CommandSpec& runCommandSpec() {
    static const CommandSpec command{
        "plixa run",
        "usage: plixa run [options] METHOD.pmf\n",
        {
            {"folder", "DIR", "read setup.txt in DIR instead of the current folder"},
            {"init", nullptr, "download the pump's resident program first"},
            {"repeat", "N", "run the method N times (default 1)"},
            {"events", "auto|ask", "auto releases rows that wait for an operator event at once"},
            {"quiet", nullptr, "print no line per step, only the summary"},
            {"json", nullptr, "one JSON object per line and event, for other programs"},
            {"simulate", nullptr, "rehearse on a simulated pump and valve (initialized first)"},
            {"speed", "F", "with --simulate: run the simulator F times faster (waits too)"},
            {"log", "FILE",
             "append everything written to and read from the instruments to FILE\n"
             "(- for stderr)"},
            {"log-limit", "MB",
             "at MB megabytes FILE becomes FILE.1 and starts anew (default 100)"},
            {"dry-run", nullptr,
             "predict the run in no time on a simulated bench, opening no port:\n"
             "each step's start and end and volume, the totals and the event rows"},
            {"event-delay", "SECONDS",
             "with --dry-run: the operator presses Event SECONDS after a row waits (default 0)"},
            {"plot", "FILE.svg",
             "draw the run's timeline to FILE.svg at the end (what was seen, or predicted);\n"
             "- for stdout"},
            {"help", nullptr, "print this help, and end"},
        },
        "exit status: 0 done, 1 not set up or cut off (simulator, log, end of input), 2 refused,\n"
        "3 an instrument did not answer, 129/130/131/143 stopped by "
        "SIGHUP/SIGINT/SIGQUIT/SIGTERM,\n"
        "141 the output could not be written\n"};
    return command;
}

ParseResult parseRunOptions(const std::vector<std::string>& args, RunOptions& options) {
    Words words;
    if (ParseResult result = readWords(runCommandSpec(), args, words);
        result.outcome != ParseOutcome::go)
        return result;
    std::string error;
    options.folder = words.value("folder");
    options.log = words.value("log");
    if (ParseResult limit = readLogLimit(words, options.logLimitMb);
        limit.outcome != ParseOutcome::go)
        return limit;
    options.init = words.flags.count("init") != 0;
    options.quiet = words.flags.count("quiet") != 0;
    options.json = words.flags.count("json") != 0;
    options.simulate = words.flags.count("simulate") != 0;
    if (words.given("events")) {
        if (!readChoice("--events", words.value("events"), {"auto", "ask"}, error))
            return refused(error);
        options.eventsAuto = words.value("events") == "auto";
    }
    if (words.given("repeat")) {
        long n = 0;
        if (!readWholeNumber("--repeat", words.value("repeat"), 1, 1000000, n, error))
            return refused(error);
        options.repeat = static_cast<int>(n);
    }
    if (words.given("speed")) {
        if (!readDecimal("--speed", words.value("speed"), 0.01, 100000.0, options.speed, error))
            return refused(error);
        options.speedGiven = true;
    }
    if (words.positionals.size() > 1)
        return refused("one method file only");
    if (words.positionals.empty() || words.positionals.front().empty())
        return refused("no method file given");
    options.method = words.positionals.front();
    options.dryRun = words.flags.count("dry-run") != 0;
    options.plot = words.value("plot");
    if (words.given("event-delay")) {
        if (!readDecimal("--event-delay", words.value("event-delay"), 0.0, 100000.0,
                         options.eventDelayS, error))
            return refused(error);
        if (!options.dryRun)
            return refused("--event-delay needs --dry-run");
    }
    if (options.dryRun)
        for (const char* option : {"simulate", "speed", "init", "log", "log-limit"})
            if (words.given(option))
                return refused(std::string("--") + option + " cannot go with --dry-run");
    if (options.speedGiven && !options.simulate)
        return refused("--speed needs --simulate");
    return {};
}

}  // namespace plixa
