/*
 * Runs the packaged completion scripts in bash and compares the words they offer with the option
 * tables of the tools and with lists of accepted values. Each test passes a command line to
 * offered(), which writes a small script to a temporary file, runs it and reads back what it
 * prints. The words come back as a set, so neither their order nor a repeated word affects a
 * comparison. An empty set can mean no offers, but also a script that could not be written or
 * started.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "cli/options.h"
#include "tests/support/pty_pair.h"

namespace plixa {
namespace {

// The words bash completion offers for the command line `words` (the last one being completed),
// with the helpers of the bash-completion package stood in for.
std::set<std::string> offered(const std::string& file, const std::string& function,
                              const std::string& words) {
    // mkstemp writes the chosen name over the X's, so this must be a writable array. Afterwards it
    // holds the name that bash is given and that is unlinked at the end.
    char path[] = "/tmp/plixa-completion-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        return {};
    // The words are pasted into a bash array as they stand: '' becomes an empty last word, and
    // --log=t stays one word. COMP_CWORD is the last index, so "plixa run --events ''" gives 3.
    // The stub for files answers with a marker, "FILES" or "FILES -d", which keeps the results
    // independent of what lies on the disk.
    const std::string script =
        "_init_completion() { cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]};\n"
        "    words=(\"${COMP_WORDS[@]}\"); cword=$COMP_CWORD;\n"
        // -s: --option=value is read as the option, then the value being completed.
        "    if [[ $1 == -s ]]; then split=false;\n"
        "        if [[ $cur == --?*=* ]]; then prev=${cur%%=*}; cur=${cur#*=}; split=true; fi\n"
        "    fi; }\n"
        "_filedir() { COMPREPLY=(\"FILES${1:+ $1}\"); }\n"
        "compopt() { :; }\n"
        "source '" PLIXA_SOURCE_DIR "/packaging/completion/" +
        file + "' || exit 1\nCOMP_WORDS=(" + words + ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n" +
        function + "\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    // A short write counts as a failure, so bash is never started on half a script.
    const bool written = ::write(fd, script.data(), script.size()) == ssize_t(script.size());
    ::close(fd);
    std::set<std::string> found;
    std::FILE* pipe = written ? ::popen(("bash " + std::string(path)).c_str(), "r") : nullptr;
    if (pipe) {
        std::array<char, 256> line{};
        while (std::fgets(line.data(), line.size(), pipe)) {
            std::string word(line.data());
            if (!word.empty() && word.back() == '\n')
                word.pop_back();
            // With an empty COMPREPLY, printf still prints one bare newline. Dropping empty lines
            // turns that into an empty set, as the "--simulate=" case expects.
            if (!word.empty())
                found.insert(word);
        }
        ::pclose(pipe);
    }
    ::unlink(path);
    return found;
}

// /dev/ttyS0, /dev/ttyUSB12, /dev/ttyACM3, /dev/ttyAMA1: the serial lines of the built-in table.
bool isSerialName(const std::string& path) {
    const std::string stem = "/dev/tty";
    if (path.rfind(stem, 0) != 0)
        return false;
    // None of these kinds begins another, so at most one can match and their order does not
    // matter. For /dev/ttyUSB12 the rest is "USB12", and the digit check starts at index 3. A bare
    // /dev/ttyS has no number and fails, as does the console /dev/tty1, which matches no kind.
    for (const std::string kind : {"USB", "ACM", "AMA", "S"}) {
        const std::string rest = path.substr(stem.size());
        if (rest.rfind(kind, 0) != 0 || rest.size() == kind.size())
            continue;
        return rest.find_first_not_of("0123456789", kind.size()) == std::string::npos;
    }
    return false;
}

// The table gives long names without their dashes, so they are added here; -h is put in by hand.
std::set<std::string> optionsOf(const CommandSpec& command) {
    std::set<std::string> names{"-h"};
    for (const OptionSpec& option : command.options)
        names.insert(std::string("--") + option.name);
    return names;
}

// Comparing whole sets fails on a missing option as well as on a surplus one. The full table is
// expected even when an option such as --replace is already on the line.
TEST(CompletionTest, OffersEveryOptionOfEachCommandAndNothingElse) {
    EXPECT_EQ(offered("plixa", "_plixa", "plixa -"), optionsOf(plixaCommand()));
    EXPECT_EQ(offered("plixa", "_plixa", "plixa run --quiet -"), optionsOf(runCommandSpec()));
    EXPECT_EQ(offered("plixa-sim", "_plixa_sim", "plixa-sim --replace -"), optionsOf(simCommand()));
}

TEST(CompletionTest, OffersTheValuesTheParserTakes) {
    EXPECT_EQ(offered("plixa", "_plixa", "plixa r"), std::set<std::string>{"run"});
    EXPECT_EQ(offered("plixa", "_plixa", "plixa run --events ''"),
              (std::set<std::string>{"auto", "ask"}));
    // COM4 is complete in itself but also begins COM40 to COM49, so all eleven are offered.
    EXPECT_EQ(offered("plixa", "_plixa", "plixa --map-port COM4"),
              (std::set<std::string>{"COM4", "COM40", "COM41", "COM42", "COM43", "COM44", "COM45",
                                     "COM46", "COM47", "COM48", "COM49"}));
    EXPECT_EQ(offered("plixa-sim", "_plixa_sim", "plixa-sim --pump n"),
              std::set<std::string>{"none"});
    EXPECT_EQ(offered("plixa-sim", "_plixa_sim", "plixa-sim --valve-kind ''"),
              (std::set<std::string>{"multi", "two"}));
    EXPECT_EQ(offered("plixa-sim", "_plixa_sim", "plixa-sim --fault h"),
              (std::set<std::string>{"hangup", "hangup:"}));
    // "FILES -d" is the stub's answer when the script asks for folders only.
    EXPECT_EQ(offered("plixa", "_plixa", "plixa --folder b"), std::set<std::string>{"FILES -d"});
}

TEST(CompletionTest, AValueAfterEqualsCompletesAsAfterASpace) {
    using Set = std::set<std::string>;
    const Set com4{"COM4",  "COM40", "COM41", "COM42", "COM43", "COM44",
                   "COM45", "COM46", "COM47", "COM48", "COM49"};
    struct Case {
        const char* file;
        const char* function;
        const char* words;
        Set expected;
    };
    for (const Case& c : {
             Case{"plixa", "_plixa", "plixa --folder=b", Set{"FILES -d"}},
             Case{"plixa", "_plixa", "plixa --log=t", Set{"FILES"}},
             Case{"plixa", "_plixa", "plixa --map-port=COM4", com4},
             Case{"plixa", "_plixa", "plixa run --log=t", Set{"FILES"}},
             Case{"plixa", "_plixa", "plixa run --events=a", Set{"auto", "ask"}},
             Case{"plixa", "_plixa", "plixa --simulate=", Set{}},
             Case{"plixa-sim", "_plixa_sim", "plixa-sim --port-dir=p", Set{"FILES -d"}},
             Case{"plixa-sim", "_plixa_sim", "plixa-sim --valve-kind=t", Set{"two"}},
         }) {
        // All cases share one check, so the trace adds the command line that tells which one
        // failed.
        SCOPED_TRACE(c.words);
        EXPECT_EQ(offered(c.file, c.function, c.words), c.expected);
    }
}

// /dev/tty begins the consoles and the controlling terminal too; only serial lines are offered,
// also behind links, with the folders that lead to them.
TEST(CompletionTest, MapPortOffersSerialLinesOnly) {
    namespace fs = std::filesystem;
    const std::set<std::string> full = offered("plixa", "_plixa", "plixa --map-port COM1 /dev/tty");
    for (const std::string& word : full)
        EXPECT_TRUE(isSerialName(word)) << word;
    // Not every machine has this device, so it is demanded only where it exists.
    if (fs::exists("/dev/ttyS0")) {
        EXPECT_EQ(full.count("/dev/ttyS0"), 1u);
    }
    // A bare name is one in /dev, as the tool takes it.
    for (const std::string& word : offered("plixa", "_plixa", "plixa --map-port COM1 tty"))
        EXPECT_TRUE(isSerialName("/dev/" + word)) << word;
    // An empty word lists /dev itself. The folder pts is kept because it leads to terminals, while
    // shm is a folder too and must not appear.
    const std::set<std::string> dev = offered("plixa", "_plixa", "plixa --map-port COM1 ''");
    EXPECT_EQ(dev.count("/dev/pts"), 1u);
    for (const char* other : {"/dev/ptmx", "/dev/tty", "/dev/null", "/dev/shm"})
        EXPECT_EQ(dev.count(other), 0u) << other;

    testing::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    char pattern[] = "/tmp/plixa-completion-dir-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    // Five entries, of which two are expected: the link to the pseudo-terminal and the subfolder.
    // The links to /dev/tty and /dev/null show that a link is judged by its target, and notes.txt
    // that plain files are left out.
    fs::create_symlink(pty.slavePath(), folder / "pump");
    fs::create_symlink("/dev/tty", folder / "terminal");
    fs::create_symlink("/dev/null", folder / "null");
    fs::create_directory(folder / "ports");
    std::ofstream(folder / "notes.txt") << "x";
    EXPECT_EQ(offered("plixa", "_plixa", "plixa --map-port COM1 " + folder.string() + "/"),
              (std::set<std::string>{(folder / "ports").string(), (folder / "pump").string()}));
    // Other terminals may begin with the same number.
    EXPECT_EQ(offered("plixa", "_plixa", "plixa --map-port=COM1 " + pty.slavePath())
                  .count(pty.slavePath()),
              1u);
    // This removes the links themselves and leaves the devices they point to alone.
    fs::remove_all(folder);
}

}  // namespace
}  // namespace plixa
