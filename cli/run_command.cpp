#include "cli/run_command.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/dry_run.h"
#include "cli/options.h"
#include "cli/run_report.h"
#include "cli/run_session.h"
#include "cli/run_signals.h"
#include "cli/timeline_svg.h"
#include "cli/utf8_path.h"

namespace plixa {

using runcli::Json;

namespace {

// `plixa run --dry-run`: the prediction, printed as a run prints, with the run's statuses.
int dryRunCommand(const RunOptions& options, const RunStreams& streams) {
    DryRunOptions dry;
    dry.method = options.method;
    dry.folder = options.folder;
    dry.repeat = options.repeat;
    dry.eventDelayS = options.eventDelayS;
    // A relative name is in the folder the command was given in, as for --log.
    std::filesystem::path plot = utf8Path(options.plot);
    std::error_code ec;
    if (!options.plot.empty() && options.plot != "-" && plot.is_relative())
        plot = std::filesystem::current_path(ec) / plot;
    DryRunResult result = dryRun(dry);

    const auto message = [&](const std::string& text) {
        std::fprintf(streams.err, "%s\n", text.c_str());
        std::fflush(streams.err);
        if (options.json)
            std::fprintf(streams.out, "%s\n",
                         Json{{"event", "message"}, {"text", text}}
                             .dump(-1, ' ', false, Json::error_handler_t::replace)
                             .c_str());
    };
    for (const std::string& text : result.messages)
        message(text);
    std::string failure = result.messages.empty() ? std::string() : result.messages.back();
    int exitCode = result.exitCode;
    // The picture is written first so that the summary, the last line, can carry its failure;
    // the prediction is printed complete either way.
    std::string plotFailure;
    if (exitCode == runExit::ok && !options.plot.empty()) {
        std::string why;
        if (!writeTimelineSvg(result.timeline, utf8Name(plot), why)) {
            plotFailure = "plixa run: cannot write the plot " + options.plot + ": " + why;
            failure = plotFailure;
            exitCode = runExit::failed;
        }
    }
    std::string text;
    if (exitCode == runExit::ok || !plotFailure.empty()) {
        text =
            options.json ? dryRunJson(result, !options.quiet) : dryRunText(result, !options.quiet);
    }
    if (options.json) {
        // The summary says how the command ended, as a run's does.
        Json summary{{"event", "summary"}};
        std::string lines;
        if (!text.empty()) {
            const std::size_t last = text.find_last_of('\n', text.size() - 2);
            const std::size_t from = last == std::string::npos ? 0 : last + 1;
            lines = text.substr(0, from);
            summary = Json::parse(text.substr(from));
        }
        if (!plotFailure.empty())
            lines += Json{{"event", "message"}, {"text", plotFailure}}.dump(
                         -1, ' ', false, Json::error_handler_t::replace) +
                     "\n";
        summary["exit"] = exitCode;
        if (exitCode != runExit::ok)
            summary["error"] = failure.empty() ? std::string("the run failed") : failure;
        text = lines + summary.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    }
    errno = 0;
    if (std::fputs(text.c_str(), streams.out) < 0 || std::fflush(streams.out) != 0) {
        std::fprintf(streams.err, "plixa run: the output cannot be written (%s)\n",
                     std::strerror(errno != 0 ? errno : EIO));
        return runExit::outputClosed;
    }
    if (!plotFailure.empty()) {
        std::fprintf(streams.err, "%s\n", plotFailure.c_str());
        std::fflush(streams.err);
    }
    return exitCode;
}

}  // namespace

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
    // A picture on stdout is that stream's only content (`--plot - > plan.svg`): the report
    // and its lines go to stderr beside the messages.
    RunStreams reportStreams = streams;
    if (options.plot == "-")
        reportStreams.out = streams.err;
    if (options.dryRun) {
        // A prediction takes no time to stop: Ctrl+C ends it as before, a closed output is told.
        FailedWritesScope writes;
        return dryRunCommand(options, reportStreams);
    }
    runcli::SignalScope signals;
    runcli::RunSession session(options, reportStreams, report);
    return session.run();
}

int runCommand(const std::vector<std::string>& args) {
    RunStreams streams;
    streams.in = 0;
    streams.terminal = runcli::isTerminal(0);
    return runCommand(args, streams);
}

}  // namespace plixa
