#pragma once
// What `plixa run` prints: a line per step and the summary, as text or as one JSON object a
// line, and its messages on the error stream.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cli/console_bridge.h"
#include "cli/options.h"
#include "cli/run_command.h"

namespace plixa::runcli {

using Json = nlohmann::ordered_json;

// Figures as the text output shows them, to 4 decimals; null for what is no number.
Json jsonFigure(double value);
// "hh:mm:ss.mmm" in local time, or "YYYY-MM-DDThh:mm:ss.mmmZ" in UTC.
std::string clockTime(std::chrono::system_clock::time_point when, bool utc);
std::string rightTrimmed(std::string_view text);

struct Totals {
    int steps = 0;
    int passes = 0;
    int valveMoves = 0;
    double aspiratedUl = 0.0;
    double dispensedUl = 0.0;
    double washedUl = 0.0;
};

// What the summary says beyond the totals.
struct SummaryFigures {
    int exitCode = 0;
    double elapsedS = 0.0;
    std::optional<int> stoppedOnRow;  // 1-based, after a failure
    // A rehearsal's simulator at rest.
    std::optional<std::int64_t> pumpCounts;
    double pumpUl = 0.0;
    std::optional<std::string> valvePosition;   // A or B on a two-position valve
    std::optional<std::string> simulatedValve;  // the kind a rehearsal simulated
};

// Text or JSON lines on the output, messages on the error stream.
class Reporter {
  public:
    Reporter(const RunOptions& options, const RunStreams& streams)
        : options_(options), streams_(streams) {}

    // Valid UTF-8 whatever bytes a method file holds: what is not UTF-8 becomes U+FFFD.
    void json(const Json& object) {
        write(object.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    void text(const std::string& line) { write(line); }
    void error(const std::string& message);
    // The message that says why the run failed, for the summary; the first one counts.
    void failure(const std::string& message) {
        error(message);
        if (failure_.empty())
            failure_ = message;
    }
    const std::string& failureText() const { return failure_; }
    // The errno of the first write to the output that failed; 0 while it works.
    int outputError() const { return outputError_; }
    // A pipe whose reader has gone is found without waiting for the next line to fail.
    void checkOutput();
    bool progress() const { return !options_.quiet; }
    bool asJson() const { return options_.json; }
    std::FILE* err() const { return streams_.err; }

    // A step as it starts, elapsedS from the start of the run.
    void step(const StepStarted& step, double elapsedS);
    void summary(const Totals& totals, const SummaryFigures& figures);

  private:
    // Once the output fails, what remains (the summary) goes to the error stream.
    void write(const std::string& line);

    const RunOptions& options_;
    const RunStreams& streams_;
    int outputError_ = 0;
    std::string failure_;
};

}  // namespace plixa::runcli
