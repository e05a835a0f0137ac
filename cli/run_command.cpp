#include "cli/run_command.h"

#include <algorithm>

#include "cli/options.h"
#include "cli/run_report.h"
#include "cli/run_session.h"
#include "cli/run_signals.h"

namespace plixa {

using runcli::Json;

int runCommand(const std::vector<std::string>& args, const RunStreams& streams, RunReport* report) {
    RunOptions options;
    const ParseResult parsed = parseRunOptions(args, options);
    if (parsed.outcome == ParseOutcome::refused &&
        std::find(args.begin(), args.end(), "--json") != args.end())
        std::fprintf(streams.out, "%s\n",
                     Json{{"event", "summary"},
                          {"exit", runExit::refused},
                          {"error", "plixa run: " + parsed.error}}
                         .dump(-1, ' ', false, Json::error_handler_t::replace)
                         .c_str());
    if (const int code =
            finishParse(runCommandSpec(), parsed, streams.out, streams.err, runExit::refused);
        code >= 0)
        return code;
    runcli::SignalScope signals;
    runcli::RunSession session(options, streams, report);
    return session.run();
}

int runCommand(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    RunStreams streams;
    streams.in = 0;
    streams.terminal = runcli::isTerminal(0);
    return runCommand(args, streams);
}

}  // namespace plixa
