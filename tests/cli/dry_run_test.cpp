/*
 * Compares the predicted course of a method with runs of the same method on simulated devices,
 * then checks the text, JSON and SVG made from either. The fixture has two ways in: predict()
 * calls dryRun directly, while rehearse() goes through runCommand with command-line words and
 * captures both output streams and the report. Both reset the shared state first and work in the
 * fixture's folder, so their results can be set side by side. Most checks take one as the
 * reference for the other, down to the exact messages and exit statuses.
 */
#include "cli/dry_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run_command.h"
#include "cli/timeline_svg.h"
#include "tests/cli/method_folder.h"
#include "tests/support/shared_state.h"

namespace plixa {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string& header = testing::methodFileHeader;

// What one runCommand call leaves behind: its exit status, both streams as text and the report it
// filled in.
struct Rehearsal {
    int code = -1;
    std::string out;
    std::string err;
    RunReport report;
};

class DryRunTest : public testing::MethodFolderTest {
  protected:
    // The last two parameters match --repeat and --event-delay, so a prediction made here can be
    // compared with one printed by the command.
    DryRunResult predict(const std::string& method, int repeat = 1, double eventDelayS = 0) {
        testing::resetSharedState();
        DryRunOptions options;
        options.method = method;
        options.folder = dir.string();
        options.repeat = repeat;
        options.eventDelayS = eventDelayS;
        return dryRun(options);
    }

    // The arguments are taken by value because the folder is put in front of them: {"--simulate",
    // m} is run as {"--folder", dir, "--simulate", m}.
    Rehearsal rehearse(Lines args) {
        testing::resetSharedState();
        args.insert(args.begin(), {"--folder", dir.string()});
        Rehearsal result;
        char* outText = nullptr;
        char* errText = nullptr;
        std::size_t outSize = 0;
        std::size_t errSize = 0;
        RunStreams streams;
        // open_memstream sets the pointer and the size for certain only on a flush or close. Both
        // streams must therefore be closed before the text is copied, and the buffers then belong
        // to this function, which frees them.
        streams.out = open_memstream(&outText, &outSize);
        streams.err = open_memstream(&errText, &errSize);
        // No valid descriptor is -1, so a run here has no input to read.
        streams.in = -1;
        result.code = runCommand(args, streams, &result.report);
        std::fclose(streams.out);
        std::fclose(streams.err);
        result.out.assign(outText, outSize);
        result.err.assign(errText, errSize);
        std::free(outText);
        std::free(errText);
        return result;
    }
};

// Waits, an event row, valve moves in both directions, a wash and a reversal.
const Lines sixRows{
    "Aspirate|10.0000|600.00|1|false", "Multi Valve|5|CW|0|false",
    "Dispense|2.5000|300.00|1|false",  "Wash|2.0000|480.00|0|true",
    "Multi Valve|2|Short|0|false",     "Dispense|5.0000|600.00|0|false",
};

TEST_F(DryRunTest, PredictsEveryStepStartAndEveryByteOfARealTimeRehearsal) {
    const std::string method = writeMethod("six.pmf", sixRows);
    const DryRunResult predicted = predict(method, 2);
    ASSERT_EQ(predicted.exitCode, 0) << ::testing::PrintToString(predicted.messages);

    // Speed 1 makes this run last as long as the method really takes, which is what gives its
    // start times meaning.
    const Rehearsal real = rehearse(
        {"--simulate", "--speed", "1", "--events", "auto", "--json", "--repeat", "2", method});
    ASSERT_EQ(real.code, runExit::ok) << real.err;
    std::vector<double> realStarts;
    std::istringstream lines(real.out);
    for (std::string line; std::getline(lines, line);) {
        const auto object = nlohmann::json::parse(line);
        if (object["event"] == "step")
            realStarts.push_back(object["elapsed_s"].get<double>());
    }

    // Six rows in two passes. Both sizes are asserted because the loop below indexes the two lists
    // together.
    ASSERT_EQ(predicted.steps.size(), 12u);
    ASSERT_EQ(realStarts.size(), predicted.steps.size());
    // Both from the first step's start: the rehearsal's Run falls anywhere in a cycle.
    double worst = 0;
    for (std::size_t i = 0; i < realStarts.size(); ++i) {
        const double predictedS = predicted.steps[i].startS - predicted.steps[0].startS;
        const double realS = realStarts[i] - realStarts[0];
        const double off = std::abs(predictedS - realS);
        worst = std::max(worst, off);
        // The allowance grows by 50 ms a step, since a start that slips by a cycle also delays the
        // steps after it. The first step may be off by 0.060 s and the twelfth by 0.610 s.
        EXPECT_LE(off, 0.050 * static_cast<double>(i + 1) + 0.010)
            << "step " << i + 1 << ": predicted " << predictedS << " s, rehearsed " << realS;
    }
    std::printf("[ figures  ] %zu steps over %.3f s; largest start difference %.3f s\n",
                realStarts.size(), predicted.durationS, worst);

    // Times may drift within the allowance, but the lines sent to the pump and the valve must be
    // identical.
    EXPECT_EQ(predicted.pumpLines, real.report.pumpLines);
    EXPECT_EQ(predicted.valveLines, real.report.valveLines);
    EXPECT_EQ(predicted.pumpCounts, real.report.pumpCounts);
    EXPECT_DOUBLE_EQ(predicted.aspiratedUl, real.report.aspiratedUl);
    EXPECT_DOUBLE_EQ(predicted.dispensedUl, real.report.dispensedUl);
    EXPECT_DOUBLE_EQ(predicted.washedUl, real.report.washedUl);
    EXPECT_EQ(predicted.valveMoves, real.report.valveMoves);
    EXPECT_EQ(predicted.passes, 2);
    // The rehearsal's own clock ran for about as long as the prediction says.
    EXPECT_GE(real.report.elapsedS + 0.2, predicted.durationS - predicted.steps[0].startS);
}

TEST_F(DryRunTest, StepsEventsAndTotalsInTextAndJson) {
    const std::string method = writeMethod("six.pmf", sixRows);
    const DryRunResult r = predict(method);
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.steps.size(), 6u);
    for (std::size_t i = 0; i < r.steps.size(); ++i) {
        // Rows count from 0 in the result but from 1 in the text and the JSON, which is why
        // events[0].row is 3 here and "row 4" further down.
        EXPECT_EQ(r.steps[i].row, static_cast<int>(i));
        // Times within a step never run backwards, and steps do not overlap. A gap between one end
        // and the next start is allowed, and the wait for an event falls there.
        EXPECT_LE(r.steps[i].startS, r.steps[i].motionEndS);
        EXPECT_LE(r.steps[i].motionEndS, r.steps[i].endS);
        if (i > 0) {
            EXPECT_LE(r.steps[i - 1].endS, r.steps[i].startS);
        }
    }
    // A 10 uL move at 10 uL/s and its 1 s wait, each resolved to the worker's cycles.
    EXPECT_NEAR(r.steps[0].motionEndS - r.steps[0].startS, 1.0, 0.2);
    // One cycle of 0.05 s, plus a little for rounding.
    EXPECT_NEAR(r.steps[0].endS - r.steps[0].motionEndS, 1.0, 0.051);
    EXPECT_DOUBLE_EQ(r.steps[0].volumeUl, 10.0);
    EXPECT_DOUBLE_EQ(r.steps[1].volumeUl, 0.0);
    EXPECT_DOUBLE_EQ(r.aspiratedUl, 10.0);
    // The two dispense rows give 2.5 + 5.0. The wash is totalled apart from them.
    EXPECT_DOUBLE_EQ(r.dispensedUl, 7.5);
    EXPECT_DOUBLE_EQ(r.washedUl, 2.0);
    EXPECT_EQ(r.valveMoves, 2);
    EXPECT_EQ(r.valvePosition, "2");
    // Aspirating counts as negative, and a wash moves the pump the same way as a dispense, so it
    // ends at -0.5 uL.
    EXPECT_NEAR(r.pumpUl, -10.0 + 7.5 + 2.0, 0.001);
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].row, 3);
    // The event is reached when the row before it has ended, its wait included.
    EXPECT_DOUBLE_EQ(r.events[0].reachedS, r.steps[2].endS);
    // Released at once: the next cycle starts the row.
    EXPECT_NEAR(r.steps[3].startS - r.events[0].reachedS, 0.05, 1e-9);
    EXPECT_TRUE(r.steps[3].waitedForEvent);

    // An operator who takes 2.5 s moves everything after the row by that much, to the cycle.
    const DryRunResult slow = predict(method, 1, 2.5);
    ASSERT_EQ(slow.steps.size(), 6u);
    // The third row comes before the event, so the operator's delay must leave it where it was.
    EXPECT_DOUBLE_EQ(slow.steps[2].startS, r.steps[2].startS);
    EXPECT_NEAR(slow.steps[3].startS - r.steps[3].startS, 2.5, 0.051);
    EXPECT_NEAR(slow.durationS - r.durationS, 2.5, 0.051);
    // The same input predicts the same, byte for byte.
    const DryRunResult again = predict(method);
    EXPECT_EQ(dryRunJson(again), dryRunJson(r));

    const std::string text = dryRunText(r);
    // The padding is part of the match, so a change to the column widths fails here.
    EXPECT_NE(text.find("   1   Aspirate    10.0000         600.00              1"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("predicted:      " + formatElapsed(r.durationS)), std::string::npos);
    EXPECT_NE(text.find("event rows:     1: row 4 at " + formatElapsed(r.events[0].reachedS)),
              std::string::npos)
        << text;

    // The ordered type keeps the keys as they were read. The plain one would sort them, and dump()
    // could then not reproduce the original line for the --quiet check at the end.
    std::vector<nlohmann::ordered_json> objects;
    std::istringstream lines(dryRunJson(r));
    for (std::string line; std::getline(lines, line);)
        objects.push_back(nlohmann::ordered_json::parse(line));
    // One opening object, six steps and the summary.
    ASSERT_EQ(objects.size(), 8u);
    EXPECT_EQ(objects.front()["event"], "dry_run");
    EXPECT_EQ(objects[1]["event"], "step");
    EXPECT_EQ(objects[1]["row"], 1);
    EXPECT_DOUBLE_EQ(objects[1]["volume_ul"].get<double>(), 10.0);
    const nlohmann::ordered_json& summary = objects.back();
    EXPECT_EQ(summary["event"], "summary");
    // Half a millisecond allows for a duration rounded to three decimals.
    EXPECT_NEAR(summary["duration_s"].get<double>(), r.durationS, 0.0005);
    EXPECT_EQ(summary["event_rows"], 1);
    EXPECT_EQ(summary["events"][0]["row"], 4);
    EXPECT_EQ(summary["valve_position"], "2");
    // --quiet keeps the summary only.
    EXPECT_EQ(dryRunJson(r, false), objects.back().dump() + "\n");
}

TEST_F(DryRunTest, RefusesWhatPlixaRunRefusesWithItsMessagesAndStatuses) {
    struct Case {
        const char* name;
        std::string bytes;  // empty: no file at all
    };
    // The three fail for different reasons: no file, no header, and a wait of 40 x 86400 = 3456000
    // s.
    const Case cases[] = {
        {"missing.pmf", ""},
        {"headless.pmf", "Aspirate|1|60|0|false\r\n"},
        // Forty days: more than the wait a step can hold.
        {"forty-days.pmf", header + "Aspirate|1|60|0|false\r\nAspirate|1|60|3456000|false\r\n"},
    };
    for (const Case& c : cases) {
        const fs::path path = dir / c.name;
        if (!c.bytes.empty())
            std::ofstream(path, std::ios::binary) << c.bytes;
        const DryRunResult predicted = predict(path.string());
        const Rehearsal real = rehearse({"--simulate", "--events", "auto", path.string()});
        EXPECT_EQ(predicted.exitCode, real.code) << c.name;
        std::string messages;
        // The prediction holds its messages without line ends, while the command prints one after
        // each, so they are joined that way before the comparison.
        for (const std::string& m : predicted.messages)
            messages += m + "\n";
        EXPECT_EQ(messages, real.err) << c.name;
    }
    const DryRunResult long_ = predict((dir / "forty-days.pmf").string());
    EXPECT_EQ(long_.exitCode, runExit::refused);
    ASSERT_EQ(long_.messages.size(), 2u);
    EXPECT_NE(long_.messages[1].find(": line 3, field 4 (wait): row 2 waits longer than 2147483 s"),
              std::string::npos)
        << long_.messages[1];
    // A pump setup.txt cannot name is refused before anything moves, by both alike.
    std::ofstream(dir / "setup.txt", std::ios::binary) << "pump=7\r\n";
    const std::string pumped = writeMethod("pumped.pmf", {"Aspirate|1|60|0|false"});
    const DryRunResult model = predict(pumped);
    const Rehearsal realModel = rehearse({"--simulate", pumped});
    EXPECT_EQ(model.exitCode, runExit::refused);
    EXPECT_EQ(model.exitCode, realModel.code);
    ASSERT_EQ(model.messages.size(), 1u);
    EXPECT_EQ(model.messages[0] + "\n", realModel.err);
    EXPECT_NE(realModel.err.find("pump model 7"), std::string::npos) << realModel.err;
    fs::remove(dir / "setup.txt");

    // predict() fills in the fixture's folder itself, so the options are set by hand to name one
    // that does not exist.
    DryRunOptions options;
    options.method = writeMethod("one.pmf", {"Aspirate|1|60|0|false"});
    options.folder = (dir / "nowhere").string();
    const DryRunResult noFolder = dryRun(options);
    EXPECT_EQ(noFolder.exitCode, runExit::refused);
    ASSERT_EQ(noFolder.messages.size(), 1u);
    EXPECT_NE(noFolder.messages[0].find("cannot use the folder"), std::string::npos);
}

// A strict XML reader says whether the picture is a well-formed document.
bool wellFormedXml(const fs::path& file, std::string& complaint) {
    const std::string command = "xmllint --noout '" + file.string() + "' 2>&1";
    // The command sends its errors to standard output, so the reader's complaints arrive through
    // this pipe. If xmllint is not installed, the shell's own message lands there and the result
    // is false.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return false;
    char buffer[512];
    // Reading to the end before closing lets the child finish writing, so the status is that of
    // the whole check.
    while (std::fgets(buffer, sizeof buffer, pipe))
        complaint += buffer;
    return pclose(pipe) == 0;
}

// A file that cannot be opened gives an empty string, which then fails the searches made in it.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(DryRunTest, PlixaRunDryRunPrintsThePredictionAndDrawsIt) {
    const std::string method = writeMethod("six.pmf", sixRows);
    // The same repeat count and delay as on the command lines below, so that the output can be
    // compared byte for byte.
    const DryRunResult expected = predict(method, 2, 1.5);

    // A relative --plot is taken in the folder the command starts in, not in --folder.
    const fs::path start = fs::current_path();
    fs::create_directories(dir / "start");
    // The working folder belongs to the whole process. It is put back right after the call, before
    // an assertion can leave the test early.
    fs::current_path(dir / "start");
    const Rehearsal text = rehearse(
        {"--dry-run", "--repeat", "2", "--event-delay", "1.5", "--plot", "six.svg", method});
    fs::current_path(start);
    ASSERT_EQ(text.code, runExit::ok) << text.err;
    EXPECT_EQ(text.out, dryRunText(expected));
    EXPECT_EQ(text.err, "");
    const fs::path svg = dir / "start" / "six.svg";
    std::string complaint;
    EXPECT_TRUE(wellFormedXml(svg, complaint)) << complaint;
    const std::string picture = readAll(svg);
    EXPECT_NE(picture.find("<svg"), std::string::npos);
    EXPECT_NE(picture.find("six"), std::string::npos);
    EXPECT_FALSE(text.report.started);  // no bench and no port

    const Rehearsal json = rehearse(
        {"--dry-run", "--json", "--quiet", "--repeat", "2", "--event-delay", "1.5", method});
    ASSERT_EQ(json.code, runExit::ok) << json.err;
    // The second argument leaves out all but the summary, as --quiet does.
    EXPECT_EQ(json.out, dryRunJson(expected, false));

    // Refused as plixa run refuses it: the file's fault, as messages and in the summary.
    const Rehearsal refused = rehearse({"--dry-run", "--json", (dir / "missing.pmf").string()});
    EXPECT_EQ(refused.code, runExit::refused);
    std::vector<nlohmann::json> objects;
    std::istringstream lines(refused.out);
    for (std::string line; std::getline(lines, line);)
        objects.push_back(nlohmann::json::parse(line));
    // Two messages and the summary. The summary repeats the second message, which gives the actual
    // reason, rather than the general first one.
    ASSERT_EQ(objects.size(), 3u) << refused.out;
    EXPECT_EQ(objects[0]["event"], "message");
    EXPECT_EQ(objects[0]["text"], "There was a problem with this file");
    EXPECT_EQ(objects[2]["event"], "summary");
    EXPECT_EQ(objects[2]["exit"], runExit::refused);
    EXPECT_EQ(objects[2]["error"], objects[1]["text"]);
    EXPECT_NE(refused.err.find("There was a problem with this file\nplixa run: "),
              std::string::npos);
}

TEST_F(DryRunTest, APlotThatCannotBeWrittenFailsAfterTheWholePrediction) {
    const std::string method = writeMethod("six.pmf", sixRows);
    const std::string expected = dryRunText(predict(method));
    // The folder "missing" is never created, so the plot cannot be opened for writing.
    const std::string plot = (dir / "missing" / "six.svg").string();
    const Rehearsal r = rehearse({"--dry-run", "--plot", plot, method});
    EXPECT_EQ(r.code, runExit::failed);
    // The whole prediction is still printed, and the status is failed rather than refused, since
    // the method itself was fine.
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "plixa run: cannot write the plot " + plot + ": No such file or directory\n");

    const Rehearsal json = rehearse({"--dry-run", "--json", "--plot", plot, method});
    EXPECT_EQ(json.code, runExit::failed);
    // The output ends in a newline, so the search starts one character before it and finds the end
    // of the line above. With "a\nb\n" it starts at index 2, finds 1 and takes the text from 2. If
    // there is only one line, npos + 1 wraps to 0 and the whole output is taken.
    const std::string last = json.out.substr(json.out.find_last_of('\n', json.out.size() - 2) + 1);
    const auto summary = nlohmann::json::parse(last);
    EXPECT_EQ(summary["exit"], runExit::failed);
    EXPECT_EQ(summary["error"],
              "plixa run: cannot write the plot " + plot + ": No such file or directory");
    // The failure is added to the summary without displacing the predicted figures.
    EXPECT_TRUE(summary.contains("duration_s"));
}

TEST_F(DryRunTest, ARehearsalDrawsWhatItSaw) {
    const std::string method = writeMethod("six.pmf", sixRows);
    const fs::path svg = dir / "seen.svg";
    // No times are compared here, so the run can go at twenty times the speed. Without --dry-run,
    // the picture is drawn from the run itself.
    const Rehearsal r = rehearse({"--simulate", "--speed", "20", "--events", "auto", "--quiet",
                                  "--plot", svg.string(), method});
    ASSERT_EQ(r.code, runExit::ok) << r.err;
    std::string complaint;
    ASSERT_TRUE(wellFormedXml(svg, complaint)) << complaint;
    const std::string picture = readAll(svg);
    // What the run reported, with its one event wait shaded on row 4 and the valve's lane.
    for (const char* part : {"six  \u2014  pump ",
                             "6 steps, aspirated 10.0000 uL, dispensed 7.5000 uL, washed 2.0000 "
                             "uL, 1 event row",
                             ">event 4<", ">valve<", "#1f6fd1", "#e0731b", "#2e9e4f"})
        EXPECT_NE(picture.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace plixa
