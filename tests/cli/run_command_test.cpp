#include "cli/run_command.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/instrument_state.h"
#include "cli/run_signals.h"
#include "cli/watched_device.h"
#include "comm/error_window.h"
#include "pump/init_program.h"
#include "sim/sim_bench.h"
#include "tests/cli/method_folder.h"
#include "tests/support/pty_pair.h"
#include "tests/support/shared_state.h"
#include "tests/support/test_port.h"

namespace plixa {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string& header = testing::methodFileHeader;
// Model 0 on gearbox 0, the calibration a folder without setup.txt gives.
constexpr double countsPerUl = 51200.0 * 4.75 / 4.0;

// The cast drops any fraction, but the volumes used here are whole and one microlitre is exactly
// 60800 counts, so nothing is lost: counts(10.0) is 608000. Speeds go through it too, per second:
// a rate of 600 uL/min is 10 uL/s, hence VM=608000, and 300 uL/min gives VM=304000.
std::int64_t counts(double ul) {
    return static_cast<std::int64_t>(countsPerUl * ul);
}

// What one run left behind. The code starts at -1 so that an Outcome no run has filled cannot pass
// for a success, which is 0.
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
    RunReport report;
};

Lines initLines() {
    Lines lines;
    // Stops one row short of initProgramRows: the table's last row is not among the lines the pump
    // is expected to receive.
    for (int i = 0; i + 1 < initProgramRows; ++i)
        lines.emplace_back(textView(InitProgram[static_cast<std::size_t>(i)]));
    return lines;
}

// The lines the pump received after the start-up CR and its resident program.
Lines methodLines(const Lines& pump) {
    Lines init = initLines();
    init.insert(init.begin(), "");
    // The size goes first because this form of std::equal reads as many lines from pump as init
    // holds. On a mismatch the single text returned equals no pump command, so the caller's
    // comparison fails with a readable reason.
    if (pump.size() < init.size() || !std::equal(init.begin(), init.end(), pump.begin()))
        return {"(no initialization first)"};
    return Lines(pump.begin() + static_cast<std::ptrdiff_t>(init.size()), pump.end());
}

// Splits at newlines without an empty entry for the final one: "a\nb\n" and "a\nb" both give two
// lines, and empty text gives none. An empty line in the middle is kept.
Lines outputLines(const std::string& text) {
    Lines lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // On an unterminated last line end is npos, and substr cuts the oversized length back to
        // what is left.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// Every line must be one JSON object by a strict reader (which also refuses text that is not
// UTF-8); a line that is not comes back as null.
std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> objects;
    for (const std::string& line : outputLines(text)) {
        // With exceptions turned off, a line that does not parse gives a discarded value, which is
        // not an object, so it fails the check below instead of throwing.
        nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        EXPECT_TRUE(object.is_object()) << line;
        // A null keeps the place of a bad line, so that events[n] still means line n of the
        // output.
        objects.push_back(object.is_object() ? object : nlohmann::json());
    }
    return objects;
}

// Each test gets a folder of its own for setup.txt and its method files; the command reads
// setup.txt there through --folder.
class RunCommandTest : public testing::MethodFolderTest {
  protected:
    // Runs the command with both output streams caught in memory. The out and err of the given
    // streams are overwritten, so a test that needs its own output stream has to call runCommand
    // itself, as AClosedOutputStopsTheRun does.
    Outcome run(Lines args, RunStreams streams = {}) {
        args.insert(args.begin(), {"--folder", dir.string()});
        Outcome result;
        char* outText = nullptr;
        char* errText = nullptr;
        std::size_t outSize = 0;
        std::size_t errSize = 0;
        streams.out = open_memstream(&outText, &outSize);
        streams.err = open_memstream(&errText, &errSize);
        // Descriptor 0 is the test runner's own standard input, which a run must not read from; a
        // test that wants input passes the end of a pipe.
        if (streams.in == 0)
            streams.in = -1;
        result.code = runCommand(args, streams, &result.report);
        // The buffers and sizes of open_memstream are only up to date after a flush or close, so
        // the streams are closed before the texts are copied. The buffers then belong to the
        // caller, hence the two calls of free.
        std::fclose(streams.out);
        std::fclose(streams.err);
        result.out.assign(outText, outSize);
        result.err.assign(errText, errSize);
        std::free(outText);
        std::free(errText);
        return result;
    }
};

// The fields of a pump row are action, volume in uL, rate in uL/min, wait in seconds and whether
// it waits for an event. A valve row has the position and the direction in the second and third
// fields.
const Lines threeSteps{"Aspirate|10.0000|600.00|1|false", "Multi Valve|3|CW|0|false",
                       "Dispense|4.0000|300.00|1|false"};

// Follows one method through each thing a run leaves: the lines on both wires, the report's sums
// and the printed output. The net move is -608000 + 243200 = -364800 counts, which is the -6 uL
// the summary prints.
TEST_F(RunCommandTest, RehearsalSendsTheMethodWindowsLinesAndSumsItsVolumes) {
    const std::string method = writeMethod("three.pmf", threeSteps);
    const Outcome r = run({"--simulate", "--speed", "20", method});
    ASSERT_EQ(r.code, runExit::ok) << r.err;

    // The run-state resets of Open and of the window's first refresh, then the steps.
    EXPECT_EQ(methodLines(r.report.pumpLines),
              (Lines{"SL=0", "SL=0", "VM=" + std::to_string(counts(10.0)),
                     "MR=-" + std::to_string(counts(10.0)), "VM=" + std::to_string(counts(5.0)),
                     "MR=" + std::to_string(counts(4.0))}));
    // The empty line is the start-up CR, as on the pump's wire; the move to position 3 follows it.
    EXPECT_EQ(r.report.valveLines, (Lines{"", "cw3"}));

    EXPECT_EQ(r.report.steps, 3);
    EXPECT_EQ(r.report.passes, 1);
    EXPECT_EQ(r.report.valveMoves, 1);
    EXPECT_DOUBLE_EQ(r.report.aspiratedUl, 10.0);
    EXPECT_DOUBLE_EQ(r.report.dispensedUl, 4.0);
    // The summary agrees with where the simulator's pump came to rest, to a count per move.
    EXPECT_EQ(r.report.pumpCounts, -counts(10.0) + counts(4.0));
    // Each move may lose up to one count when its volume becomes whole counts, and two moves were
    // made, hence a tolerance of 2.
    EXPECT_NEAR((r.report.dispensedUl - r.report.aspiratedUl) * countsPerUl,
                static_cast<double>(r.report.pumpCounts), 2.0);
    EXPECT_EQ(r.report.valvePosition, 3);

    const Lines out = outputLines(r.out);
    ASSERT_GE(out.size(), 4u) << r.out;
    EXPECT_EQ(out[0], "pump initialized");
    // Time, then the list line as the Method window shows it.
    EXPECT_NE(out[1].find("   1   Aspirate    10.0000         600.00              1"),
              std::string::npos)
        << out[1];
    EXPECT_NE(out[2].find("   2   Multi Valve   pos.= 3      dir.= CW"), std::string::npos)
        << out[2];
    EXPECT_NE(r.out.find("aspirated:      10.0000 uL\ndispensed:      4.0000 uL\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("valve moves:    1\n"), std::string::npos);
    EXPECT_NE(
        r.out.find("pump position:  " + std::to_string(-counts(6.0)) + " counts (-6.0000 uL)"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("valve position: 3\n"), std::string::npos);
    EXPECT_EQ(r.err, "");
}

// The three steps run twice give 6 steps and 4 pump moves, since the valve row sends no MR line,
// and end at 2 * -364800 = -729600 counts. The single row run three times ends at 3 * 121600 =
// 364800.
TEST_F(RunCommandTest, RepeatRunsTheMethodThatManyTimes) {
    struct Case {
        Lines rows;
        int repeat;
        int steps;
        std::size_t moves;  // MR lines
        std::int64_t position;
    };
    // A one-row method repeats on the same row, which the count must still see.
    const Case cases[] = {
        {threeSteps, 2, 6, 4, 2 * (-counts(10.0) + counts(4.0))},
        {{"Dispense|2.0000|600.00|0|false"}, 3, 3, 3, 3 * counts(2.0)},
    };
    for (const Case& c : cases) {
        testing::resetSharedState();
        const std::string method = writeMethod("repeat.pmf", c.rows);
        const Outcome r = run({"--simulate", "--speed", "50", "--quiet", "--repeat",
                               std::to_string(c.repeat), method});
        ASSERT_EQ(r.code, runExit::ok) << r.err;
        EXPECT_EQ(r.report.steps, c.steps);
        EXPECT_EQ(r.report.passes, c.repeat);
        const Lines sent = methodLines(r.report.pumpLines);
        // Only MR lines begin with M, as the speed lines begin with V. Reading l[0] is allowed
        // even for an empty line, where it gives the terminating zero.
        EXPECT_EQ(static_cast<std::size_t>(std::count_if(
                      sent.begin(), sent.end(), [](const std::string& l) { return l[0] == 'M'; })),
                  c.moves);
        EXPECT_EQ(r.report.pumpCounts, c.position);
        EXPECT_NE(r.out.find("(" + std::to_string(c.repeat) + " passes)"), std::string::npos)
            << r.out;
    }
}

// The soak tier's long rehearsal (scripts/soak): PLIXA_SOAK_PASSES passes of the three-step
// method, every move and valve step counted, and the pump where the sum of them all puts it.
class SoakRunCommandTest : public RunCommandTest {};

TEST_F(SoakRunCommandTest, ALongRepeatedRehearsalLosesNoStep) {
    const char* passesText = std::getenv("PLIXA_SOAK_PASSES");
    const int passes = passesText != nullptr ? std::max(1, std::atoi(passesText)) : 100;
    const std::string method = writeMethod("long.pmf", threeSteps);
    const Outcome r = run(
        {"--simulate", "--speed", "100", "--quiet", "--repeat", std::to_string(passes), method});
    ASSERT_EQ(r.code, runExit::ok) << r.err;
    EXPECT_EQ(r.report.steps, 3 * passes);
    EXPECT_EQ(r.report.passes, passes);
    EXPECT_EQ(r.report.valveMoves, passes);
    const Lines sent = methodLines(r.report.pumpLines);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const std::string& l) { return l.rfind("MR=", 0) == 0; }),
              2 * passes);
    EXPECT_EQ(r.report.pumpCounts, passes * (-counts(10.0) + counts(4.0)));
}

// Both "true" and "Yes" in the last field mark an event row, so rows 2 and 3 are named in the
// refusal. With --events auto the same file runs through, and 5 uL in and 5 uL out bring the pump
// back to 0.
TEST_F(RunCommandTest, EventRowsAreReleasedAtOnceOrRefusedWithoutATerminal) {
    const std::string method =
        writeMethod("event.pmf", {"Aspirate|5.0000|600.00|0|false", "Dispense|5.0000|600.00|0|true",
                                  "Multi Valve|2|Short|0|Yes"});

    const Outcome refused = run({"--simulate", method});
    EXPECT_EQ(refused.code, runExit::refused);
    EXPECT_NE(refused.err.find("rows 2, 3 wait for an operator event"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(refused.report.started);

    testing::resetSharedState();
    const Outcome released = run({"--simulate", "--speed", "50", "--events", "auto", method});
    ASSERT_EQ(released.code, runExit::ok) << released.err;
    EXPECT_EQ(released.report.steps, 3);
    EXPECT_EQ(released.report.pumpCounts, 0);
    EXPECT_EQ(released.report.valveLines, (Lines{"", "go2"}));
}

// The second thread plays the operator on the write end of a pipe, while the run reads the other
// end as if it were a terminal. It first proves that the early Enter released nothing, then
// presses Enter until the run is over.
TEST_F(RunCommandTest, AnOperatorReleasesAnEventRowWithEnter) {
    const std::string method =
        writeMethod("ask.pmf", {"Dispense|3.0000|600.00|0|true", "Dispense|1.0000|600.00|0|no"});
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    RunStreams streams;
    streams.in = pipeEnds[0];
    streams.terminal = true;
    // Enter typed before the row waits counts for nothing; one typed while it waits does.
    ASSERT_EQ(write(pipeEnds[1], "\n", 1), 1);
    std::atomic<bool> ended{false};
    std::thread operatorHand([&] {
        // The deadline bounds both loops, so a run that never becomes active cannot leave this
        // thread polling for good.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (instrumentState.methodMode.load() != MethodMode::active &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // currentStep counts from 0 and stays at -1 until the first step starts, so -1 after 300
        // ms means the Enter written before the run was not taken as the release.
        EXPECT_EQ(instrumentState.currentStep.load(), -1);  // still held on row 1
        // The test cannot see the exact moment at which the row begins to listen, so it repeats
        // the key every 200 ms instead of sending it once.
        while (!ended.load() && std::chrono::steady_clock::now() < deadline) {
            ASSERT_EQ(write(pipeEnds[1], "\n", 1), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    const Outcome r = run({"--simulate", "--speed", "50", method}, streams);
    // The flag must be set before the join, or the thread would go on writing until its deadline.
    // The pipe is closed only after the join because the thread still writes to it.
    ended.store(true);
    operatorHand.join();
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    ASSERT_EQ(r.code, runExit::ok) << r.err;
    EXPECT_NE(r.err.find("row 1 waits for an event: press Enter to continue"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.report.steps, 2);
    EXPECT_EQ(r.report.pumpCounts, counts(3.0) + counts(1.0));
}

TEST_F(RunCommandTest, RefusesBadFilesAndOptionsBeforeTouchingAPort) {
    struct Case {
        const char* what;
        Lines args;  // "FILE" stands for the case's file
        std::string file;
        const char* message;
    };
    const Case cases[] = {
        // The box's text, then the file and the cause.
        {"missing file",
         {"FILE"},
         "",
         "There was a problem with this file\nplixa run: PATH: not found\n"},
        {"header only",
         {"FILE"},
         header,
         "There was a problem with this file\nplixa run: PATH: not a method file: it holds no step "
         "rows\n"},
        {"four fields",
         {"FILE"},
         header + "Wash|10.0000|60.00|0\r\n",
         "There was a problem with this file\nplixa run: PATH: not a method file: line 2 has fewer "
         "than five fields\n"},
        {"a wait longer than a step can hold",
         {"--simulate", "FILE"},
         header + "Dispense|4.0000|300.00|0|false\r\nDispense|4.0000|300.00|3456000|false\r\n",
         "There was a problem with this file\nplixa run: PATH: not a method file: line 3, field 4 "
         "(wait): row 2 waits longer than 2147483 s, the longest wait a step can hold\n"},
        {"speed on a real bench", {"--speed", "5", "FILE"}, header, "--speed needs --simulate"},
        {"no passes", {"--repeat", "0", "FILE"}, header, "--repeat takes a whole number"},
        {"unknown option", {"--fast", "FILE"}, header, "unknown option --fast"},
        {"no setup.txt, so no pump port",
         {"FILE"},
         header + "Dispense|4.0000|300.00|0|false\r\n",
         "chooses no pump port"},
    };
    for (const Case& c : cases) {
        testing::resetSharedState();
        const std::string path =
            c.file.empty() ? (dir / "absent.pmf").string() : writeFile("case.pmf", c.file);
        Lines args = c.args;
        for (std::string& word : args)
            if (word == "FILE")
                word = path;
        std::string message = c.message;
        if (const std::size_t at = message.find("PATH"); at != std::string::npos)
            message.replace(at, 4, path);
        const Outcome r = run(args);
        EXPECT_EQ(r.code, runExit::refused) << c.what;
        EXPECT_NE(r.err.find(message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_FALSE(r.report.started) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
    }
}

// The box's text, then what to do as the windows say it and the system's reason, on stderr and
// in the traffic log.
TEST_F(RunCommandTest, APortThatCannotBeOpenedIsRefusedWithTheWindowsAdvice) {
    testing::PortMap ports;
    // Port 0 is linked to a name in the folder that nothing creates, so opening it fails with the
    // system's "No such file or directory", as it would with an adapter pulled out.
    ASSERT_TRUE(ports.link(0, (dir / "unplugged").string()));
    writeFile("setup.txt", "com_pump=0\r\n");
    const std::string method = writeMethod("one.pmf", {"Dispense|4.0000|300.00|0|false"});
    const std::string log = (dir / "traffic.log").string();
    const Outcome r = run({"--log", log, method});
    EXPECT_EQ(r.code, runExit::refused);
    const std::string advice = "no such device: is the adapter plugged in?";
    EXPECT_NE(r.err.find("Cannot open pump serial port.\n" + advice + " ("), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("No such file or directory)\n"), std::string::npos) << r.err;
    EXPECT_FALSE(r.report.started);
    std::ifstream in(log);
    const std::string logged((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    // The same text as on the error stream, but with a space where that has a line break, so that
    // it stays on one line of the log.
    EXPECT_NE(logged.find("Cannot open pump serial port. " + advice + " ("), std::string::npos)
        << logged;
}

// Runs `act` once the first row's move is under way, from a thread of its own, which leaves the
// ending signals to the command's thread as a signal from outside would.
class WhileMoving {
  public:
    explicit WhileMoving(std::function<void()> act)
        : thread_([this, act = std::move(act)] {
              sigset_t ending;
              sigemptyset(&ending);
              for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
                  sigaddset(&ending, number);
              pthread_sigmask(SIG_BLOCK, &ending, nullptr);
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
              while (!done_.load() && std::chrono::steady_clock::now() < deadline) {
                  if (instrumentState.methodMode.load() == MethodMode::active &&
                      instrumentState.currentStep.load() == 0 &&
                      instrumentState.pumpBusy.load() != 0) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(300));
                      act();
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~WhileMoving() {
        done_.store(true);
        thread_.join();
    }
    WhileMoving(const WhileMoving&) = delete;
    WhileMoving& operator=(const WhileMoving&) = delete;

  private:
    // Must stay declared before thread_: members are initialized in this order, and the thread
    // reads the flag as soon as it starts.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The instruments belong to the test here, so it can make them fail; setup.txt names them.
class RunOnBenchTest : public RunCommandTest {
  protected:
    // Starts the simulated instruments in the test's port folder and writes the setup.txt that
    // leads a run to them: pump on port 0, valve on port 1, model 0 on gearbox 0 to match
    // countsPerUl. A failed ASSERT leaves only this function, not the test that called it.
    void startBench(SimFaultMode pumpFault, double speed = 20) {
        SimOptions options;
        options.portDir = ports.dir();
        options.speedFactor = speed;
        options.pumpFault.mode = pumpFault;
        bench = std::make_unique<SimBench>(options);
        std::string error;
        ASSERT_TRUE(bench->start(error)) << error;
        writeFile("setup.txt", "com_pump=0\r\ncom_valve=1\r\npump=0\r\ngearbox=0\r\n");
    }
    // The bench goes down before the base class tears down the folder. It is null if a test never
    // started one, and it may already have been stopped by the test itself.
    void TearDown() override {
        if (bench)
            bench->stop();
        RunCommandTest::TearDown();
    }

    // Declared before the bench so that it is destroyed after it; the bench uses this folder for
    // its ports.
    testing::PortMap ports;
    std::unique_ptr<SimBench> bench;
};

// The same silent pump is met twice. With --init the run dies during the initialization and never
// counts as started; without it the run starts and its first step times out. Both end with the
// communication exit code.
TEST_F(RunOnBenchTest, ASilentPumpEndsTheRunWithTheErrorWindowsText) {
    startBench(SimFaultMode::silent);
    // No wait after the first step, so the valve step would start in the time-out's own cycle.
    const std::string method =
        writeMethod("two.pmf", {"Aspirate|10.0000|600.00|0|false", "Multi Valve|3|CW|0|false"});
    const std::string pumpTimeout(textView(errorMessages[2]));
    for (const bool init : {true, false}) {
        testing::resetSharedState();
        Lines args{method};
        if (init)
            args.insert(args.begin(), "--init");
        const Outcome r = run(args);
        EXPECT_EQ(r.code, runExit::communication) << "init " << init;
        EXPECT_NE(r.err.find(pumpTimeout), std::string::npos) << r.err;
        // Compares two truths: the text must be there with --init and must be missing without it.
        EXPECT_EQ(r.err.find("initialization was stopped") != std::string::npos, init) << r.err;
        EXPECT_EQ(r.report.started, !init);
        if (init)
            continue;
        // The time-out freed the pump, and still the valve step after it did not start.
        const Lines valve = bench->valveState().lines;
        EXPECT_EQ(std::count(valve.begin(), valve.end(), "cw3"), 0);
        EXPECT_NE(r.err.find("nothing came from the pump since its port was opened"),
                  std::string::npos)
            << r.err;
    }
}

// Exit 3 on a move whose end never came says what was seen, and suggests the initialization
// only when this run did not do it.
TEST_F(RunOnBenchTest, AnUnreportedMoveEndSaysWhatWasSeen) {
    // The expected text differs by what the run could observe, so each case sets up a different
    // reason for the missing end of move. Only the last case hangs up the line; in the others the
    // WhileMoving action does nothing.
    struct Case {
        const char* what;
        double speed;
        bool init;
        bool hangUp;  // the pump's line hangs up during the move
        Lines rows;
        const char* seen;
    };
    // Without --init the resident program that sends the markers is not loaded. In the second
    // case, 0.1 uL at 6000 uL/min takes only 1 ms even at real speed. In the third, 2 uL at 60
    // uL/min takes 2 s, and speed 1 keeps it that long so that the hang-up after 300 ms falls
    // inside the move.
    const Case cases[] = {
        {"not initialized",
         20,
         false,
         false,
         {"Dispense|1.0000|600.00|0|false"},
         "no end-of-move marker came; initialize the pump first (plixa run --init)"},
        {"too short to be marked",
         20,
         true,
         false,
         {"Dispense|0.1000|6000.00|0|false"},
         "no start- or end-of-move marker came; a very short move can end between the resident "
         "program's polls"},
        {"hung up", 1, true, true, {"Dispense|2.0000|60.00|0|false"}, "its port hung up at "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::resetSharedState();
        startBench(SimFaultMode::none, c.speed);
        Lines args{writeMethod("m.pmf", c.rows)};
        if (c.init)
            args.insert(args.begin(), "--init");
        RunStreams streams;
        // None of these moves reports its end, so each case has to sit out a time limit; a margin
        // of one second keeps that short.
        streams.moveMarginS = 1.0;
        Outcome r;
        {
            WhileMoving cable([&] {
                if (c.hangUp) {
                    SimFault fault;
                    fault.mode = SimFaultMode::hangUp;
                    bench->setFault(SimInstrument::pump, fault);
                }
            });
            r = run(args, streams);
        }
        // The next case starts a new bench on the same port folder, so this one has to let go of
        // it first.
        bench->stop();
        EXPECT_EQ(r.code, runExit::communication);
        EXPECT_NE(r.err.find("the pump did not report the end of its move on row 1 within "),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.seen), std::string::npos) << r.err;
        // "initialize" is the advice's word. A mere mention of "initialization" does not match it,
        // so the check holds for the advice alone.
        EXPECT_EQ(r.err.find("initialize") != std::string::npos, !c.init) << r.err;
    }
}

// A pump that turns travels its backlash first: the move's time-out counts that distance too,
// so a healthy slow move is not given up on, while a pump that never reports still is.
TEST_F(RunOnBenchTest, TheMoveTimeOutCountsTheBacklash) {
    constexpr double marginS = 1.0;
    struct Case {
        double backlashUl;
        const char* volume;
        const char* rate;  // uL/min
        double speed;      // each slow move outlasts the limit its volume alone would give
    };
    const Case cases[] = {
        {0.0, "0.1000", "1.00", 50},    {1.0, "0.1000", "1.00", 40},
        {5.0, "0.1000", "1.00", 100},   {0.0, "50.0000", "600.00", 50},
        {5.0, "50.0000", "600.00", 50},
    };
    const auto setup = [&](double backlashUl, bool onBench) {
        writeFile("setup.txt",
                  std::string(onBench ? "com_pump=0\r\ncom_valve=1\r\n" : "") +
                      "pump=0\r\ngearbox=0\r\nbl_enable=" + (backlashUl > 0 ? "1" : "0") +
                      "\r\nbl_value=" + std::to_string(backlashUl) + "\r\n");
    };
    RunStreams streams;
    streams.moveMarginS = marginS;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.backlashUl) + " uL backlash, " + c.rate + " uL/min");
        testing::resetSharedState();
        setup(c.backlashUl, false);
        const std::string method =
            writeMethod("m.pmf", {std::string("Dispense|") + c.volume + "|" + c.rate + "|0|false"});
        const Outcome r =
            run({"--simulate", "--speed", std::to_string(c.speed), "--quiet", method}, streams);
        EXPECT_EQ(r.code, runExit::ok) << r.err;
        EXPECT_EQ(r.report.pumpCounts, counts(std::stod(c.volume) + c.backlashUl));

        // The prediction takes as long as the travel, to the worker's cycles.
        const Outcome dry = run({"--dry-run", "--quiet", method});
        ASSERT_EQ(dry.code, runExit::ok) << dry.err;
        const std::size_t at = dry.out.find(" (", dry.out.find("predicted:"));
        ASSERT_NE(at, std::string::npos) << dry.out;
        const double travelS = (std::stod(c.volume) + c.backlashUl) / std::stod(c.rate) * 60.0;
        EXPECT_NEAR(std::stod(dry.out.substr(at + 2)), travelS + 0.25, 0.25) << dry.out;
    }

    // No resident program, so no end-of-move marker ever comes: given up on after twice the
    // whole travel's time and the margin, not before.
    testing::resetSharedState();
    startBench(SimFaultMode::none, 2);
    setup(5.0, true);
    const Outcome r = run({writeMethod("m.pmf", {"Dispense|0.5000|60.00|0|false"})}, streams);
    bench->stop();
    EXPECT_EQ(r.code, runExit::communication) << r.err;
    const std::string head = "did not report the end of its move on row 1 within ";
    const std::size_t at = r.err.find(head);
    ASSERT_NE(at, std::string::npos) << r.err;
    const double travelS = (0.5 + 5.0) / 60.0 * 60.0 / 2;
    EXPECT_GE(std::stod(r.err.substr(at + head.size())), 2 * travelS + marginS - 0.05) << r.err;
}

// A rehearsal simulates the valve the method's rows drive, and says which.
TEST_F(RunCommandTest, TheRehearsalSimulatesTheValveKindTheRowsUse) {
    struct Case {
        Lines rows;
        Lines valveLines;  // after the start-up CR
        const char* kind;
        const char* position;
        int positionNumber;
    };
    const Case cases[] = {
        {{"2 Pos.Valve|2|Short|0|false"}, {"goB"}, "two-position", "B", 2},
        {{"2 Pos.Valve|2|Short|0|false", "2 Pos.Valve|1|Short|0|false"},
         {"goB", "goA"},
         "two-position",
         "A",
         1},
        {{"Multi Valve|3|CW|0|false"}, {"cw3"}, "multi-position", "3", 3},
        {{"Dispense|1.0000|600.00|0|false"}, {}, "multi-position", "1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows.front());
        testing::resetSharedState();
        const Outcome r = run({"--simulate", "--speed", "50", writeMethod("v.pmf", c.rows)});
        ASSERT_EQ(r.code, runExit::ok) << r.err;
        Lines valve{""};
        valve.insert(valve.end(), c.valveLines.begin(), c.valveLines.end());
        EXPECT_EQ(r.report.valveLines, valve);
        EXPECT_EQ(r.report.valvePosition, c.positionNumber);
        EXPECT_NE(r.out.find(std::string("simulated valve: ") + c.kind +
                             "\nvalve position: " + c.position + "\n"),
                  std::string::npos)
            << r.out;
    }
}

// A line is garbled by any byte outside printable ASCII, CR and LF; a clean line ends the
// garbled stretch, and noise that never ends a line counts as well.
TEST(WatchedDeviceTest, TellsGarbledLinesFromCleanOnes) {
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        bool clean;    // a clean line was seen
        bool garbled;  // and garbled bytes since
    };
    const Case cases[] = {
        {"prompts and empty lines", {"\r\n>", "\r\n>\r\n"}, true, false},
        {"only line ends", {"\r\n\r\n", "\n"}, false, false},
        {"noise with no line end", {">\x85", "\x07\x1b"}, false, true},
        {"a tab", {"\tP=5\r"}, false, true},
        {"clean, then noise", {"~\r\n", "\xff\r\n"}, true, true},
        {"noise, then a clean line",
         {"\xfe\x01"
          "ab\r\n",
          "|\r\n"},
         true,
         false},
        {"a clean start, garbled in the next chunk", {"OK", "\x90\r"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runcli::PortWatch watch;
        auto* port = new testing::TestPort;
        runcli::WatchedDevice device(port, watch);
        std::uint8_t buffer[64];
        for (const std::string& chunk : c.chunks) {
            port->feed(chunk);
            std::size_t count = 0;
            device.read(buffer, sizeof buffer, count);
        }
        EXPECT_EQ(watch.lastCleanMs.load() != 0, c.clean);
        EXPECT_EQ(watch.garbledSinceMs.load() != 0, c.garbled);
        const std::string text = runcli::garbledLineText(watch, "pump");
        if (!c.garbled)
            EXPECT_EQ(text, "");
        else if (c.clean)
            EXPECT_EQ(text.find("garbled bytes on the pump line since "), 0u) << text;
        else
            EXPECT_NE(text.find("; no clean reply since its port was opened"), std::string::npos)
                << text;
    }
}

// Milliseconds of the day of "hh:mm:ss.mmm" found after `label` in `text`; -1 when absent.
std::int64_t clockMsAfter(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    if (at == std::string::npos || at + label.size() + 12 > text.size())
        return -1;
    int h = 0, m = 0, s = 0, ms = 0;
    if (std::sscanf(text.c_str() + at + label.size(), "%2d:%2d:%2d.%3d", &h, &m, &s, &ms) != 4)
        return -1;
    return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

// b is at or after a, within an hour, across midnight too.
bool notBefore(std::int64_t a, std::int64_t b) {
    return (b - a + 86400000) % 86400000 < 3600000;
}

// The pump's line turns to noise while the first row waits: the move on row 2 times out, and
// the text says when the noise began and when the pump last answered cleanly, not the time of
// the last noise byte.
TEST_F(RunOnBenchTest, AMoveThatTimesOutOnANoisyLineSaysWhenTheNoiseBegan) {
    startBench(SimFaultMode::none);
    const std::string method =
        writeMethod("noisy.pmf", {"Multi Valve|3|CW|2|false", "Dispense|1.0000|600.00|0|false"});
    RunStreams streams;
    streams.moveMarginS = 1.0;
    std::atomic<bool> done{false};
    // Once the start-up CR and the two stop lines are in, while the valve row waits.
    std::thread noise([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done.load() && std::chrono::steady_clock::now() < deadline) {
            if (bench->pumpState().lines.size() >= 3) {
                SimFault fault;
                fault.mode = SimFaultMode::garbage;
                fault.garbageBytes = 20;
                bench->setFault(SimInstrument::pump, fault);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const Outcome r = run({method}, streams);
    done.store(true);
    noise.join();
    EXPECT_EQ(r.code, runExit::communication) << r.err;
    EXPECT_NE(r.err.find("the pump did not report the end of its move on row 2 within "),
              std::string::npos)
        << r.err;
    const std::int64_t since = clockMsAfter(r.err, "garbled bytes on the pump line since ");
    const std::int64_t clean = clockMsAfter(r.err, "; last clean reply at ");
    ASSERT_GE(since, 0) << r.err;
    ASSERT_GE(clean, 0) << r.err;
    EXPECT_TRUE(notBefore(clean, since)) << r.err;
    // The noise came with the answers to row 2's lines, the last clean reply before them.
    const std::size_t rowTwo = r.out.find("   2   Dispense");
    ASSERT_NE(rowTwo, std::string::npos) << r.out;
    const std::int64_t started = clockMsAfter(r.out.substr(r.out.rfind('\n', rowTwo) + 1), "");
    EXPECT_TRUE(notBefore(started, since)) << r.out << r.err;
    EXPECT_TRUE(notBefore(clean, started)) << r.out << r.err;
    EXPECT_EQ(r.err.find("nothing came from it"), std::string::npos) << r.err;
}

// The traffic is the same as in the rehearsal of these three steps, but here it is read from the
// bench instead of the report, so it shows what reached the instruments through the ports in
// setup.txt.
TEST_F(RunOnBenchTest, ScriptedRunWithInitOnTheConfiguredPorts) {
    startBench(SimFaultMode::none);
    const std::string method = writeMethod("three.pmf", threeSteps);
    const Outcome r = run({"--init", "--quiet", method});
    ASSERT_EQ(r.code, runExit::ok) << r.err;
    const SimPumpState pump = bench->pumpState();
    EXPECT_EQ(methodLines(pump.lines),
              (Lines{"SL=0", "SL=0", "VM=" + std::to_string(counts(10.0)),
                     "MR=-" + std::to_string(counts(10.0)), "VM=" + std::to_string(counts(5.0)),
                     "MR=" + std::to_string(counts(4.0))}));
    EXPECT_EQ(pump.positionCounts, -counts(10.0) + counts(4.0));
    EXPECT_EQ(bench->valveState().lines, (Lines{"", "cw3"}));
    EXPECT_EQ(r.out.find("Aspirate"), std::string::npos);  // quiet: no step lines
    EXPECT_NE(r.out.find("steps run:      3 (1 pass)"), std::string::npos) << r.out;
}

// 100 uL at 60 uL/min: over a minute and a half of motion at real speed.
const Lines slowMove{"Dispense|100.0000|60.00|0|false", "Multi Valve|3|CW|0|false"};

// A stopped run must end with SL=0. The resets at the start send that line too, so the position is
// checked as well: above 0 the move had begun, and below half of 6080000 counts it was cut off
// long before its end.
void expectStoppedEarly(const RunReport& report) {
    const Lines sent = methodLines(report.pumpLines);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "SL=0");
    EXPECT_GT(report.pumpCounts, 0);
    EXPECT_LT(report.pumpCounts, counts(100.0) / 2);
    // The valve step after it never started (the start-up CR may or may not be read by then).
    EXPECT_EQ(std::count(report.valveLines.begin(), report.valveLines.end(), "cw3"), 0);
}

// Sends an ending signal to this process and waits until the run has recorded it.
// ThreadSanitizer's runtime now and then never hands one to the handler (only in that build, a
// few runs in a hundred when many run at once); the second one is. A stop still not recorded
// is left to the test's expectations to report.
void sendStop(int number) {
    const int before = runcli::signalCount();
    const auto recorded = [before] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (runcli::signalCount() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return runcli::signalCount() != before;
    };
    kill(getpid(), number);
    if (!recorded()) {
#if defined(__SANITIZE_THREAD__)
        kill(getpid(), number);
#endif
    }
}

TEST_F(RunCommandTest, StopSignalsStopThePumpBeforeThePortsClose) {
    const std::string method = writeMethod("slow.pmf", slowMove);
    for (const auto& [number, code] :
         {std::pair{SIGTERM, runExit::terminated}, std::pair{SIGHUP, runExit::hungUp},
          std::pair{SIGQUIT, runExit::quit}}) {
        SCOPED_TRACE(strsignal(number));
        testing::resetSharedState();
        Outcome r;
        {
            WhileMoving signaller([signal = number] { sendStop(signal); });
            r = run({"--simulate", method});
        }
        EXPECT_EQ(r.code, code) << r.err;
        expectStoppedEarly(r.report);
        EXPECT_NE(r.out.find("stopped:        on row 1"), std::string::npos) << r.out;
    }
}

// `plixa run | head -2`: the reader goes away, the run stops as on Ctrl+C and the summary goes
// to the error stream.
TEST_F(RunCommandTest, AClosedOutputStopsTheRun) {
    const std::string method = writeMethod("slow.pmf", slowMove);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    RunStreams streams;
    // The stream takes over the write end of the pipe, so closing the stream later also closes
    // that descriptor and it must not be closed again.
    streams.out = fdopen(ends[1], "w");
    ASSERT_NE(streams.out, nullptr);
    char* errText = nullptr;
    std::size_t errSize = 0;
    streams.err = open_memstream(&errText, &errSize);
    streams.in = -1;
    RunReport report;
    int code = -1;
    {
        // The read end stays open until the move is under way, so the run starts normally and only
        // later output fails. "Broken pipe" is the text of EPIPE, which a writer gets to see only
        // when SIGPIPE does not end the process.
        WhileMoving reader([&] { close(ends[0]); });
        code = runCommand({"--folder", dir.string(), "--simulate", method}, streams, &report);
    }
    std::fclose(streams.out);
    std::fclose(streams.err);
    const std::string err(errText, errSize);
    std::free(errText);

    EXPECT_EQ(code, runExit::outputClosed) << err;
    expectStoppedEarly(report);
    EXPECT_NE(err.find("the output cannot be written (Broken pipe); the method was stopped"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("stopped:        on row 1"), std::string::npos) << err;
}

// A step the pump refuses ends the run; a setup.txt without the pump's figures refuses it
// before anything moves.
TEST_F(RunCommandTest, ARefusedStepIsAFailure) {
    const std::string huge = writeMethod(
        "huge.pmf", {"Dispense|99999999.0000|600.00|0|false", "Multi Valve|3|CW|0|false"});
    const Outcome r = run({"--simulate", "--speed", "50", huge});
    EXPECT_EQ(r.code, runExit::refused);
    EXPECT_NE(r.err.find("plixa run: row 1 was refused: fyi: Volume too large: the largest volume "
                         "this pump can move in one step is"),
              std::string::npos)
        << r.err;
    // Only the start-up CR reached the valve: the step after the refused one was not carried out.
    EXPECT_EQ(r.report.valveLines, (Lines{""}));
    EXPECT_EQ(r.report.pumpCounts, 0);

    testing::resetSharedState();
    writeFile("setup.txt", "pump=7\r\n");
    const Outcome model = run({"--simulate", writeMethod("one.pmf", threeSteps)});
    EXPECT_EQ(model.code, runExit::refused);
    EXPECT_NE(model.err.find("setup.txt names pump model 7 (the models are 0 to 3)"),
              std::string::npos)
        << model.err;
    EXPECT_FALSE(model.report.started);
}

// The six lines are the initialization, the start of the run, three steps and the summary. The
// first row's unknown action moves nothing, so its 4 uL are missing from the sum and the pump ends
// at 60800 counts, from the second row alone.
TEST_F(RunCommandTest, JsonIsValidUtf8WithNumbersAndAlwaysASummary) {
    // Quotes, a backslash, UTF-8 and a byte that is no UTF-8 in texts the file may hold.
    const std::string method = writeMethod(
        "json.pmf", {"Sp\xc3\xbclung \"fast\" \\|4.0000|300.00|2|false",
                     "Dispense \xe9|1.0000|300.00|0|false", "Multi Valve|3|CCW|0|false"});
    const Outcome r = run({"--simulate", "--speed", "50", "--json", method});
    ASSERT_EQ(r.code, runExit::ok) << r.err;
    const std::vector<nlohmann::json> events = jsonLines(r.out);
    ASSERT_EQ(events.size(), 6u) << r.out;
    EXPECT_EQ(events[0]["event"], "initialized");
    EXPECT_EQ(events[1]["event"], "run");
    EXPECT_EQ(events[1]["rows"], 3);
    const nlohmann::json& first = events[2];
    EXPECT_EQ(first["event"], "step");
    EXPECT_EQ(first["row"], 1);
    EXPECT_EQ(first["action"], 0);  // "S" is no action the decoder knows
    EXPECT_EQ(first["action_text"], "Sp\xc3\xbclung \"fast\" \\");
    EXPECT_EQ(first["volume_ul"], 4.0);
    EXPECT_EQ(first["rate_ul_min"], 300.0);
    EXPECT_EQ(first["wait_s"], 2);
    EXPECT_EQ(first["waits_for_event"], false);
    // Raw UTF-8 on the line, not escapes.
    EXPECT_NE(outputLines(r.out)[2].find("Sp\xc3\xbclung"), std::string::npos);
    EXPECT_EQ(events[3]["action"], 2);
    // The lone byte E9 is no UTF-8 and comes out as the replacement character, whose three bytes
    // are EF BF BD.
    EXPECT_EQ(events[3]["action_text"], "Dispense \xef\xbf\xbd");
    EXPECT_EQ(events[4]["action"], 6);
    EXPECT_EQ(events[4]["valve_position"], 3);
    EXPECT_EQ(events[4]["valve_direction"], 3);
    // The 38 characters end just after "dir.= ", so the way the direction is written is left out
    // of the comparison.
    EXPECT_EQ(events[4]["line"].get<std::string>().substr(0, 38),
              " 3   Multi Valve   pos.= 3      dir.= ");
    const nlohmann::json& summary = events[5];
    EXPECT_EQ(summary["event"], "summary");
    EXPECT_EQ(summary["exit"], 0);
    EXPECT_FALSE(summary.contains("error"));
    EXPECT_EQ(summary["dispensed_ul"], 1.0);
    EXPECT_EQ(summary["valve_moves"], 1);
    EXPECT_EQ(summary["pump_counts"], counts(1.0));
    // The summary gives the position as text, whereas the step event above gives it as a number.
    EXPECT_EQ(summary["valve_position"], "3");

    // Failures end with the summary too, carrying the exit status and the reason.
    struct Case {
        Lines args;
        int exit;
        const char* error;
    };
    const Case failures[] = {
        {{"--json", (dir / "absent.pmf").string()}, runExit::refused, ": not found"},
        {{"--json", "--fast", method}, runExit::refused, "unknown option --fast"},
        {{"--json", "--simulate", "--speed", "50",
          writeMethod("huge.pmf", {"Dispense|99999999|600|0|false"})},
         runExit::refused,
         "Volume too large"},
    };
    for (const Case& c : failures) {
        testing::resetSharedState();
        const Outcome f = run(c.args);
        EXPECT_EQ(f.code, c.exit) << f.err;
        const std::vector<nlohmann::json> lines = jsonLines(f.out);
        ASSERT_FALSE(lines.empty()) << f.err;
        EXPECT_EQ(lines.back()["event"], "summary");
        EXPECT_EQ(lines.back()["exit"], c.exit);
        // A summary without an error reads as empty text here, which fails the search instead of
        // throwing.
        EXPECT_NE(lines.back().value("error", "").find(c.error), std::string::npos) << f.out;
    }
}

}  // namespace
}  // namespace plixa
