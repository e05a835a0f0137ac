#pragma once
// The command lines of `plixa`, `plixa run` and `plixa-sim`: one parser, one style of message and
// one set of rules for values. Arguments are bytes and are passed on unchanged (paths are bytes on
// Linux). Plain C++: no window toolkit and no operating-system calls.

#include <cstdio>
#include <string>
#include <vector>

namespace plixa {

struct SimOptions;  // sim/sim_bench.h

// One option of a command; value is null for a flag.
struct OptionSpec {
    const char* name;   // "folder" for --folder
    const char* value;  // "DIR", or null
    const char* help;
};

struct CommandSpec {
    const char* program;  // "plixa run": the start of every message
    const char* usage;    // the lines before the option list
    std::vector<OptionSpec> options;
    const char* footer;  // after the option list; may be empty
};

// What a parse asks the caller to do next.
enum class ParseOutcome { go, help, version, refused };

struct ParseResult {
    ParseOutcome outcome = ParseOutcome::go;
    std::string error;  // the one-line reason when refused
};

// The command's help: its usage, every option (with -h beside --help) and the footer.
std::string helpText(const CommandSpec& command);

// Prints what a parse that does not go on asks for and gives the exit status; -1 for go.
// Help and version go to out; a refusal to err as "plixa: why" then "Try 'plixa --help'.".
int finishParse(const CommandSpec& command, const ParseResult& result, std::FILE* out,
                std::FILE* err, int usageStatus);

// ---- plixa
struct PlixaOptions {
    bool simulate = false;
    std::string folder;
    std::string userFolder;  // a plain name: platform/user_folder.h finds the folder
    std::string log;
    long logLimitMb = 100;  // the traffic log's size before it is rotated
    bool ports = false;
    std::string mapPort;  // with mapDevice
    std::string mapDevice;
    std::string unmapPort;
};
const CommandSpec& plixaCommand();
// The words after the program name (a subcommand is dispatched before this).
ParseResult parsePlixaOptions(const std::vector<std::string>& args, PlixaOptions& options);

// ---- plixa run
struct RunOptions {
    std::string method;
    std::string folder;
    std::string log;
    long logLimitMb = 100;  // the traffic log's size before it is rotated
    bool init = false;
    bool quiet = false;
    bool json = false;
    bool eventsAuto = false;
    bool simulate = false;
    int repeat = 1;
    double speed = 1.0;
    bool speedGiven = false;
    bool dryRun = false;
    double eventDelayS = 0.0;  // with dryRun: how long an operator takes to press Event
    std::string plot;          // the timeline picture to write at the end; empty for none
};
const CommandSpec& runCommandSpec();
// The words after "run".
ParseResult parseRunOptions(const std::vector<std::string>& args, RunOptions& options);

// ---- plixa-sim (cli/sim_options.cpp, built with the simulator)
const CommandSpec& simCommand();
// The words after the program name; options starts from the caller's defaults.
ParseResult parseSimOptions(const std::vector<std::string>& args, SimOptions& options);

// ---- The rules for values, shared by the three commands. Each gives false with the reason.
// Digits only (no sign, space or base prefix), within lo..hi.
bool readWholeNumber(const std::string& option, const std::string& text, long lo, long hi,
                     long& value, std::string& error);
// Digits with at most one decimal point ("2", "0.5", ".5"), within lo..hi; a comma is refused
// with a hint to use a point.
bool readDecimal(const std::string& option, const std::string& text, double lo, double hi,
                 double& value, std::string& error);
// COM1..COM50 exactly.
bool isComName(const std::string& text);

}  // namespace plixa
