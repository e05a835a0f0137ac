/*
 * Feeds word lists to the parsers of the three command lines and checks what comes back: an
 * outcome, an error text and the filled options. The table tests go through parse(), which keeps
 * only the ParseResult, while the tests of stored values call the parsers directly so that they
 * can read the options afterwards. A ParseResult can then be handed to finish(), which lets
 * finishParse write to temporary files and returns their text with the status. The simulator's
 * cases run only when PLIXA_SIM_OPTIONS is defined, since its header is included only then.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#ifdef PLIXA_SIM_OPTIONS
#include "sim/sim_bench.h"
#endif

namespace plixa {
namespace {

// plixa-sim's command line is built where the simulator is.
#ifdef PLIXA_SIM_OPTIONS
constexpr bool simBuilt = true;
#else
// A constant beside the macro lets the table keep its sim rows in both builds: they compile
// without the simulator's header and are skipped when the loop reaches them.
constexpr bool simBuilt = false;
#endif

using Words = std::vector<std::string>;

// The order matters only for reading a failure, where the trace prints the value as a number: 0 is
// plixa, 1 is run and 2 is sim.
enum class Command { plixa, run, sim };

// Parses into options that are dropped on return, so it suits cases that look only at the outcome
// and the error text. Fresh options on each call also keep one case from leaving values behind for
// the next.
ParseResult parse(Command command, const Words& args) {
    PlixaOptions plixa;
    RunOptions run;
    switch (command) {
        case Command::plixa:
            return parsePlixaOptions(args, plixa);
        case Command::run:
            return parseRunOptions(args, run);
        case Command::sim: {
#ifdef PLIXA_SIM_OPTIONS
            // Declared inside the case's own braces because the type exists only in a build with
            // the simulator. Without it this case is empty and reaches the break.
            SimOptions sim;
            return parseSimOptions(args, sim);
#endif
            break;
        }
    }
    // Reached for sim in a build without the simulator, giving a default ParseResult that says
    // nothing about a parser. A loop over cases must therefore skip sim rows when simBuilt is
    // false, before it calls parse().
    return {};
}

// One command line and what should come of it. The refusal is a part of the error text, not the
// whole of it, so a row can quote just the piece it is about: "not '1e3'" is enough where a
// neighbouring row already spells out the range.
struct Case {
    Command command;
    Words args;
    const char* refusal;  // null: accepted
};

// A rule shared by several commands has a row for more than one of them, so a change made for one
// parser shows up when another no longer agrees.
TEST(CommandLineTest, TheThreeCommandsAcceptAndRefuseByTheSameRules) {
    // Some rows depend on how words are consumed. In "--dry-run --plot m.pmf" the file name
    // becomes the value of --plot, which leaves no method file. "--map-port" takes two words, so a
    // third is the unexpected one. Others sit just past a limit: 17 valve positions where 16 is
    // the most, COM51 after COM50, and a repeat count of twenty nines, which is too large for a
    // 64-bit integer and must be refused rather than wrapped.
    const Case cases[] = {
        // Accepted as written, in either form of a value.
        {Command::plixa, {}, nullptr},
        {Command::plixa, {"--simulate", "--folder", "bench", "--log=t.log"}, nullptr},
        {Command::plixa, {"--map-port", "COM1", "/dev/ttyUSB0"}, nullptr},
        {Command::plixa, {"--map-port=COM50", "ttyUSB0"}, nullptr},
        {Command::plixa, {"--folder=-dash"}, nullptr},
        {Command::run, {"--simulate", "--speed", "0.5", "m.pmf"}, nullptr},
        {Command::run,
         {"--simulate", "--speed=.5", "--repeat=3", "--events", "ask", "m.pmf"},
         nullptr},
        {Command::run, {"--", "-odd.pmf"}, nullptr},
        {Command::sim, {"--speed", "100", "--pump", "none", "--valve-positions", "2"}, nullptr},
        {Command::sim, {"--fault", "hangup:1500", "--valve-kind=two"}, nullptr},

        // Unknown options, each command with its own name around the same words.
        {Command::plixa, {"--bogus"}, "unknown option --bogus"},
        {Command::plixa, {"--simulat"}, "unknown option --simulat"},
        {Command::plixa, {"-x"}, "unknown option -x"},
        {Command::run, {"--bogus=1", "m.pmf"}, "unknown option --bogus"},
        {Command::sim, {"--bogus"}, "unknown option --bogus"},
        {Command::sim, {"--port-dir", "p", "--bogus", "1"}, "unknown option --bogus"},

        // Values: missing, empty, attached to a flag, given twice.
        {Command::plixa, {"--folder"}, "--folder needs a value (DIR)"},
        {Command::plixa, {"--folder="}, "--folder needs a value (DIR)"},
        {Command::plixa, {"--log", ""}, "--log needs a value (FILE)"},
        {Command::run, {"--folder=", "m.pmf"}, "--folder needs a value (DIR)"},
        {Command::run, {"m.pmf", "--speed"}, "--speed needs a value (F)"},
        {Command::sim, {"--replace", "--speed"}, "--speed needs a value (F)"},
        {Command::sim, {"--port-dir="}, "--port-dir needs a value (DIR)"},
        {Command::plixa, {"--simulate=1"}, "--simulate takes no value"},
        {Command::run, {"--quiet=yes", "m.pmf"}, "--quiet takes no value"},
        {Command::run,
         {"--repeat", "2", "--repeat", "3", "m.pmf"},
         "--repeat is given more than once"},

        // Numbers are digits, with a point for decimals; nothing else is read into them.
        {Command::run,
         {"--simulate", "--speed", "0,5", "m.pmf"},
         "--speed 0,5: use a point for decimals (0.5)"},
        {Command::sim, {"--speed", "0,5"}, "--speed 0,5: use a point for decimals (0.5)"},
        {Command::run,
         {"--simulate", "--speed", "0x10", "m.pmf"},
         "--speed takes a number from 0.01 to 100000, not '0x10'"},
        {Command::sim, {"--speed", "0x10"}, "--speed takes a number from 0.01 to 100000"},
        {Command::run, {"--simulate", "--speed", " 100", "m.pmf"}, "not ' 100'"},
        {Command::sim, {"--speed", "100 "}, "not '100 '"},
        {Command::run, {"--simulate", "--speed", "1e3", "m.pmf"}, "not '1e3'"},
        {Command::run, {"--simulate", "--speed", "inf", "m.pmf"}, "not 'inf'"},
        {Command::sim, {"--speed", "0"}, "--speed takes a number from 0.01 to 100000, not '0'"},
        {Command::run,
         {"--repeat", " +2", "m.pmf"},
         "--repeat takes a whole number from 1 to 1000000, not ' +2'"},
        {Command::run, {"--repeat", "+2", "m.pmf"}, "not '+2'"},
        {Command::run, {"--repeat", "2.0", "m.pmf"}, "not '2.0'"},
        {Command::run, {"--repeat", "0", "m.pmf"}, "not '0'"},
        {Command::run, {"--repeat", "99999999999999999999", "m.pmf"}, "--repeat takes"},
        {Command::sim, {"--valve-positions", "17"}, "from 2 to 16, not '17'"},
        {Command::sim, {"--valve-step-ms", "-5"}, "--valve-step-ms takes a whole number"},

        // Words and names.
        {Command::run, {"--events", "sometimes", "m.pmf"}, "--events takes auto or ask"},
        {Command::sim, {"--valve-kind", "three"}, "--valve-kind takes multi or two"},
        {Command::sim, {"--pump", "COM07"}, "--pump takes COM1 to COM50 or none, not 'COM07'"},
        {Command::sim, {"--valve", "/tmp/x"}, "--valve takes COM1 to COM50 or none"},
        {Command::sim, {"--fault", "drop:x"}, "--fault takes a MODE"},
        {Command::sim, {"extra"}, "unexpected argument 'extra'"},
        {Command::plixa, {"--map-port", "COM51", "/dev/null"}, "'COM51' is not a port name"},
        {Command::plixa, {"--unmap-port", "LPT1"}, "'LPT1' is not a port name"},
        {Command::plixa, {"--map-port", "COM1"}, "--map-port needs COMn and then DEVICE"},
        {Command::plixa,
         {"--map-port", "COM1", "/dev/pts/1", "extra"},
         "unexpected argument 'extra'"},
        {Command::plixa, {"--ports", "--unmap-port", "COM1"}, "go alone"},
        // The tools end before any other option would be used.
        {Command::plixa, {"--ports", "--simulate"}, "--simulate cannot go with --ports"},
        {Command::plixa, {"--log=t.log", "--ports"}, "--log cannot go with --ports"},
        {Command::plixa,
         {"--folder", "b", "--map-port", "COM1", "ttyUSB0"},
         "--folder cannot go with --map-port"},
        {Command::plixa,
         {"--unmap-port=COM1", "--simulate"},
         "--simulate cannot go with --unmap-port"},
        {Command::plixa, {"--simulate", "extra"}, "unexpected argument 'extra'"},
        {Command::run, {}, "no method file given"},
        {Command::run, {"a.pmf", "b.pmf"}, "one method file only"},
        {Command::run, {"--speed", "5", "m.pmf"}, "--speed needs --simulate"},
        {Command::plixa, {"--log", "-", "--log-limit", "1"}, nullptr},
        {Command::run, {"--log=t.log", "--log-limit=1000000", "m.pmf"}, nullptr},
        {Command::run, {"--log-limit", "5", "m.pmf"}, "--log-limit needs --log"},
        {Command::plixa,
         {"--log", "t.log", "--log-limit", "0"},
         "--log-limit takes a whole number from 1 to 1000000, not '0'"},
        {Command::run, {"--log", "t.log", "--log-limit", "1.5", "m.pmf"}, "not '1.5'"},
        {Command::run, {"--dry-run", "--plot", "-", "m.pmf"}, nullptr},

        // The prediction: its own options, and none that only a bench run can use.
        {Command::run,
         {"--dry-run", "--folder", "b", "--repeat", "2", "--json", "--quiet", "--event-delay",
          "2.5", "--plot", "t.svg", "m.pmf"},
         nullptr},
        {Command::run, {"--dry-run", "--event-delay=0", "m.pmf"}, nullptr},
        {Command::run, {"--simulate", "--plot=t.svg", "m.pmf"}, nullptr},
        {Command::run, {"--dry-run", "--simulate", "m.pmf"}, "--simulate cannot go with --dry-run"},
        {Command::run, {"--dry-run", "--speed", "5", "m.pmf"}, "--speed cannot go with --dry-run"},
        {Command::run, {"--init", "--dry-run", "m.pmf"}, "--init cannot go with --dry-run"},
        {Command::run, {"--dry-run", "--log", "t.log", "m.pmf"}, "--log cannot go with --dry-run"},
        {Command::run, {"--event-delay", "5", "m.pmf"}, "--event-delay needs --dry-run"},
        {Command::run,
         {"--dry-run", "--event-delay", "-1", "m.pmf"},
         "--event-delay takes a number from 0 to 100000, not '-1'"},
        {Command::run,
         {"--dry-run", "--event-delay", "2,5", "m.pmf"},
         "--event-delay 2,5: use a point for decimals (2.5)"},
        {Command::run, {"--dry-run", "--plot", "m.pmf"}, "no method file given"},
        {Command::run, {"--dry-run=1", "m.pmf"}, "--dry-run takes no value"},
    };
    for (const Case& c : cases) {
        // Must come before parse(), whose default result for sim in such a build would be judged
        // as if a parser had given it.
        if (c.command == Command::sim && !simBuilt)
            continue;
        // Brackets around the words make empty ones and stray spaces visible in a failure: plixa
        // with "--log" and an empty word reads "0 [--log] []".
        std::string trace = std::to_string(static_cast<int>(c.command));
        for (const std::string& word : c.args)
            trace += " [" + word + "]";
        // Lasts to the end of this pass of the loop, so it labels the checks below with this case
        // alone.
        SCOPED_TRACE(trace);
        const ParseResult result = parse(c.command, c.args);
        // An accepted case has no text to look for, and the continue keeps the null pointer away
        // from find(), which needs a real string.
        if (!c.refusal) {
            EXPECT_EQ(result.outcome, ParseOutcome::go) << result.error;
            continue;
        }
        // An assertion, so a line that is wrongly accepted ends the whole test here and later rows
        // are not tried. A wrong message below is only recorded, and the loop goes on.
        ASSERT_EQ(result.outcome, ParseOutcome::refused);
        EXPECT_NE(result.error.find(c.refusal), std::string::npos) << result.error;
    }
}

// Covers what the table cannot see, namely the values stored. The checks compare bytes, so a
// conversion to UTF-8 or a trim of spaces on the way would fail them.
TEST(CommandLineTest, ValuesReachTheOptionsUnchangedWhateverTheirBytes) {
    // Paths are bytes: not UTF-8, spaces and a leading dash are kept as given.
    PlixaOptions plixa;
    ASSERT_EQ(parsePlixaOptions({"--folder", "x\xff", "--log=l\xfe\x80 .log"}, plixa).outcome,
              ParseOutcome::go);
    EXPECT_EQ(plixa.folder, "x\xff");
    EXPECT_EQ(plixa.log, "l\xfe\x80 .log");
    // No --log-limit was given, so this is the default.
    EXPECT_EQ(plixa.logLimitMb, 100);
    // The same object is parsed into again, and the new values must replace the earlier log name
    // and limit. A lone dash is taken as the value of --log even as a separate word, and leading
    // zeros are allowed in a whole number: "007" gives 7.
    ASSERT_EQ(parsePlixaOptions({"--log", "-", "--log-limit", "007"}, plixa).outcome,
              ParseOutcome::go);
    EXPECT_EQ(plixa.log, "-");
    EXPECT_EQ(plixa.logLimitMb, 7);
    // One option fills two fields: the word after it is the port name and the next one the device,
    // whose last byte is not valid UTF-8 by itself.
    ASSERT_EQ(
        parsePlixaOptions({"--map-port", "COM2", "/dev/serial/by-id/usb-\xe9"}, plixa).outcome,
        ParseOutcome::go);
    EXPECT_EQ(plixa.mapPort, "COM2");
    EXPECT_EQ(plixa.mapDevice, "/dev/serial/by-id/usb-\xe9");

    RunOptions run;
    ASSERT_EQ(parseRunOptions({"--simulate", "--speed", "2.5", "--repeat", "007", "--folder",
                               " b\xff", "--log", "-\xfe", "--json", "--events=auto", "m\xff.pmf"},
                              run)
                  .outcome,
              ParseOutcome::refused);  // "-\xfe" is taken for an option, not for the value
    // Starts again from defaults, so the values checked below can come only from the second parse
    // and not from the refused one.
    run = {};
    // The same words as before except that the log name is attached with an equals sign, which is
    // how a value that starts with a dash gets through.
    ASSERT_EQ(parseRunOptions({"--simulate", "--speed", "2.5", "--repeat", "007", "--folder",
                               " b\xff", "--log=-\xfe", "--json", "--events=auto", "m\xff.pmf"},
                              run)
                  .outcome,
              ParseOutcome::go);
    EXPECT_EQ(run.folder, " b\xff");
    EXPECT_EQ(run.log, "-\xfe");
    EXPECT_EQ(run.method, "m\xff.pmf");
    EXPECT_DOUBLE_EQ(run.speed, 2.5);
    EXPECT_EQ(run.repeat, 7);
    // Flags are joined into one check, so a failure here does not say which of them was wrong.
    EXPECT_TRUE(run.json && run.eventsAuto && run.simulate && run.speedGiven);
    EXPECT_FALSE(run.quiet || run.init);

#ifdef PLIXA_SIM_OPTIONS
    SimOptions sim;
    // --fault sets the mode for both instruments and --pump-fault then replaces it for the pump,
    // which is why the two modes checked below differ. The speed of 0.01 is the lowest the parser
    // accepts.
    ASSERT_EQ(parseSimOptions({"--fault", "drop:3", "--pump-fault", "silent", "--valve", "none",
                               "--port-dir", "p\xff", "--speed=0.01", "--replace"},
                              sim)
                  .outcome,
              ParseOutcome::go);
    EXPECT_EQ(sim.portDir, "p\xff");
    EXPECT_EQ(sim.pumpFault.mode, SimFaultMode::silent);  // the pump's own mode wins
    EXPECT_EQ(sim.valveFault.mode, SimFaultMode::dropEvery);
    // The word "none" is stored as an empty port name, not as the text itself.
    EXPECT_EQ(sim.valvePort, "");
    EXPECT_EQ(sim.pumpPort, "COM1");  // the caller's default stays
    EXPECT_DOUBLE_EQ(sim.speedFactor, 0.01);
    EXPECT_TRUE(sim.replace);
#endif
}

// What finishParse writes to a stream, and the status it gives.
struct Printed {
    // As the tests below expect it: the caller's usage status for a refused line, 0 after help,
    // and -1 when the parse was accepted and the program should carry on.
    int status;
    std::string out;
    std::string err;
};

// Returns all that was written to the file and closes it, which also deletes a file made by
// tmpfile(). The file must not be used afterwards.
std::string drain(std::FILE* file) {
    std::string text;
    // Writing left the position at the end, and C requires a repositioning or a flush between
    // writing to a stream and reading from it.
    std::rewind(file);
    // The character is held as an int so that a byte of 0xff is not mistaken for EOF.
    for (int c; (c = std::fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

Printed finish(const CommandSpec& command, const ParseResult& result) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // The 2 is the status to give for a refused line. This call has to finish before the streams
    // are drained, since draining closes them.
    const int status = finishParse(command, result, out, err, 2);
    return {status, drain(out), drain(err)};
}

// Compares whole outputs, not parts, so an extra line or a message on the wrong stream fails as
// well.
TEST(CommandLineTest, OneStyleOfMessageAndHelpThatListsMinusH) {
    // The specs are held by address and paired with the enum value that selects the matching
    // parser. A wrong pairing would test one command's words against another's help text.
    std::vector<std::pair<const CommandSpec*, Command>> commands = {
        {&plixaCommand(), Command::plixa}, {&runCommandSpec(), Command::run}};
#ifdef PLIXA_SIM_OPTIONS
    commands.emplace_back(&simCommand(), Command::sim);
#endif
    for (const auto& [spec, command] : commands) {
        SCOPED_TRACE(spec->program);
        const Printed bad = finish(*spec, parse(command, {"--bogus"}));
        EXPECT_EQ(bad.status, 2);
        EXPECT_EQ(bad.out, "");
        // The program's name appears twice. For a program called X the text is "X: unknown option
        // --bogus", then "Try 'X --help'." on a line of its own.
        EXPECT_EQ(bad.err, std::string(spec->program) + ": unknown option --bogus\nTry '" +
                               spec->program + " --help'.\n");

        // Help wins over anything else on the line.
        for (const char* help : {"-h", "--help"}) {
            // Help stands between an unknown option and a --speed with no value, so it has to win
            // over an error before it and one after it.
            const Printed shown = finish(*spec, parse(command, {"--bogus", help, "--speed"}));
            EXPECT_EQ(shown.status, 0);
            EXPECT_EQ(shown.err, "");
            EXPECT_EQ(shown.out, helpText(*spec));
        }
        // The leading line break and two spaces pin this to the start of an option's own line, so
        // a mention of --help elsewhere in the text does not count.
        EXPECT_NE(helpText(*spec).find("\n  -h, --help "), std::string::npos);
        for (const OptionSpec& option : spec->options)
            EXPECT_NE(helpText(*spec).find(std::string("--") + option.name), std::string::npos);
    }
#ifdef PLIXA_SIM_OPTIONS
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix. The version goes to the output stream.
    EXPECT_EQ(finish(simCommand(), parse(Command::sim, {"--version"})).out.rfind("plixa-sim ", 0),
              0u);
#endif
    // An accepted line gives -1, which cannot be confused with the 0 of help or the 2 of a
    // refusal.
    EXPECT_EQ(finish(runCommandSpec(), parse(Command::run, {"m.pmf"})).status, -1);
}

// --user-folder names one folder inside the user's data folder: never a path out of it, and
// never beside --folder, which would name another start folder.
TEST(CommandLineTest, UserFolderIsOneFolderNameAndGoesWithoutFolder) {
    // Dots, dashes and underscores are fine inside a name; the refused list below shows that a
    // leading dot is not.
    for (const char* name : {"bench", "simulated", "bench-2", "my_bench.old"}) {
        PlixaOptions options;
        EXPECT_EQ(parsePlixaOptions({"--simulate", "--user-folder", name}, options).outcome,
                  ParseOutcome::go)
            << name;
        EXPECT_EQ(options.userFolder, name);
        // The name is kept apart and not copied into the start folder, which stays empty.
        EXPECT_EQ(options.folder, "");
    }
    // The clash with --folder is tried in both orders, so it cannot depend on which option came
    // first. Both kinds of slash and the drive colon are refused whatever the platform. Valid
    // UTF-8 outside ASCII is refused too, unlike in --folder, where bytes pass unchanged.
    const Case refused[] = {
        {Command::plixa, {"--user-folder", "bench", "--folder", "x"}, "cannot go together"},
        {Command::plixa, {"--folder=x", "--user-folder=bench"}, "cannot go together"},
        {Command::plixa, {"--user-folder", ".."}, "takes a folder name such as bench, not '..'"},
        {Command::plixa, {"--user-folder", "../bench"}, "not '../bench'"},
        {Command::plixa, {"--user-folder", "a/b"}, "not 'a/b'"},
        {Command::plixa, {"--user-folder", "a\\b"}, "not 'a\\b'"},
        {Command::plixa, {"--user-folder", "C:bench"}, "not 'C:bench'"},
        {Command::plixa, {"--user-folder", ".hidden"}, "not '.hidden'"},
        {Command::plixa, {"--user-folder", "b\xc3\xa9nch"}, "not 'b\xc3\xa9nch'"},
        {Command::plixa, {"--user-folder="}, "--user-folder needs a value (NAME)"},
        {Command::run, {"--user-folder", "bench", "m.pmf"}, "unknown option --user-folder"},
    };
    for (const Case& c : refused) {
        const ParseResult result = parse(c.command, c.args);
        // The first and last words identify the case in a failure, so a row in this list needs at
        // least one word: front() and back() are undefined on an empty vector.
        EXPECT_EQ(result.outcome, ParseOutcome::refused) << c.args.front() << " " << c.args.back();
        EXPECT_NE(result.error.find(c.refusal), std::string::npos) << result.error;
    }
}

}  // namespace
}  // namespace plixa
