#include "cli/run_report.h"

#include <cerrno>
#include <cmath>

#include "cli/run_signals.h"
#include "method/method_line.h"
#include "method/method_table.h"
#include "platform/local_time.h"

namespace plixa::runcli {

Json jsonFigure(double value) {
    if (!std::isfinite(value))
        return nullptr;
    return std::round(value * 1e4) / 1e4;
}

std::string rightTrimmed(std::string_view text) {
    const std::size_t end = text.find_last_not_of(' ');
    return std::string(end == std::string_view::npos ? std::string_view{}
                                                     : text.substr(0, end + 1));
}

std::string clockTime(std::chrono::system_clock::time_point when, bool utc) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() %
        1000;
    const std::tm parts = utc ? utcTime(seconds) : localTime(seconds);
    char text[48];
    if (utc)
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                      parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                      parts.tm_min, parts.tm_sec, static_cast<int>(ms));
    else
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", parts.tm_hour, parts.tm_min,
                      parts.tm_sec, static_cast<int>(ms));
    return text;
}

void Reporter::error(const std::string& message) {
    std::fprintf(streams_.err, "%s\n", message.c_str());
    std::fflush(streams_.err);
    if (options_.json && outputError_ == 0)
        json(Json{{"event", "message"}, {"text", message}});
}

void Reporter::checkOutput() {
    if (outputError_ == 0 && outputBroken(streams_.out))
        outputError_ = EPIPE;
}

void Reporter::write(const std::string& line) {
    if (outputError_ == 0) {
        errno = 0;
        if (std::fprintf(streams_.out, "%s\n", line.c_str()) >= 0 && std::fflush(streams_.out) == 0)
            return;
        outputError_ = errno != 0 ? errno : EIO;
    }
    std::fprintf(streams_.err, "%s\n", line.c_str());
    std::fflush(streams_.err);
}

void Reporter::step(const StepStarted& step, double elapsedS) {
    const MethodRow& row = methodTable[static_cast<std::size_t>(step.row)];
    const std::string line = rightTrimmed(textView(formatMethodLine(step.row)));
    if (asJson()) {
        // The step as the runner decoded it, beside the list line and the row's own text.
        Json object{{"event", "step"},
                    {"pass", step.pass},
                    {"row", step.row + 1},
                    {"action", static_cast<int>(step.action)},
                    {"action_text", std::string(textView(row.actionText))},
                    {"volume_ul", jsonFigure(step.volumeUl)},
                    {"rate_ul_min", jsonFigure(step.flowUlPerSec * 60.0)},
                    {"wait_s", step.waitMs / 1000},
                    {"waits_for_event", step.waitsForEvent}};
        if (step.action == StepAction::multiValve || step.action == StepAction::twoPosValve) {
            object["valve_position"] = step.valvePosition;
            object["valve_direction"] = step.valveDirection;
        }
        object["line"] = line;
        object["time"] = clockTime(step.wall, true);
        object["elapsed_s"] = jsonFigure(elapsedS);
        json(object);
        return;
    }
    std::string prefix = clockTime(step.wall, false) + "  ";
    if (options_.repeat > 1)
        prefix +=
            "pass " + std::to_string(step.pass) + "/" + std::to_string(options_.repeat) + "  ";
    text(prefix + line);
}

void Reporter::summary(const Totals& totals, const SummaryFigures& f) {
    char figure[64];
    const auto ul = [&figure](double value) {
        std::snprintf(figure, sizeof figure, "%.4f", value);
        return std::string(figure);
    };
    if (asJson()) {
        Json object{{"event", "summary"}, {"exit", f.exitCode}};
        if (f.exitCode != runExit::ok) {
            std::string error = failure_;
            if (error.empty())
                error = f.exitCode > 128 ? "stopped by a signal: " + signalText(f.exitCode - 128)
                                         : "the run failed";
            object["error"] = error;
        }
        object["steps"] = totals.steps;
        object["passes"] = totals.passes;
        object["aspirated_ul"] = jsonFigure(totals.aspiratedUl);
        object["dispensed_ul"] = jsonFigure(totals.dispensedUl);
        object["washed_ul"] = jsonFigure(totals.washedUl);
        object["valve_moves"] = totals.valveMoves;
        object["elapsed_s"] = jsonFigure(f.elapsedS);
        if (f.stoppedOnRow)
            object["stopped_on_row"] = *f.stoppedOnRow;
        if (f.pumpCounts) {
            object["pump_counts"] = *f.pumpCounts;
            object["pump_ul"] = jsonFigure(f.pumpUl);
        }
        if (f.valvePosition)
            object["valve_position"] = *f.valvePosition;
        json(object);
        return;
    }
    text("steps run:      " + std::to_string(totals.steps) + " (" + std::to_string(totals.passes) +
         (totals.passes == 1 ? " pass)" : " passes)"));
    text("aspirated:      " + ul(totals.aspiratedUl) + " uL");
    text("dispensed:      " + ul(totals.dispensedUl) + " uL");
    if (totals.washedUl != 0.0)
        text("washed:         " + ul(totals.washedUl) + " uL");
    text("valve moves:    " + std::to_string(totals.valveMoves));
    std::snprintf(figure, sizeof figure, "%.2f s", f.elapsedS);
    text("elapsed:        " + std::string(figure));
    if (f.stoppedOnRow)
        text("stopped:        on row " + std::to_string(*f.stoppedOnRow) +
             " (the figures count that step in full)");
    if (f.pumpCounts)
        text("pump position:  " + std::to_string(*f.pumpCounts) + " counts (" + ul(f.pumpUl) +
             " uL)");
    if (f.simulatedValve)
        text("simulated valve: " + *f.simulatedValve);
    if (f.valvePosition)
        text("valve position: " + *f.valvePosition);
}

}  // namespace plixa::runcli
