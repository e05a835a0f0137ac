/*
 * Runs the bash completion scripts from packaging/completion in a real bash and compares the words
 * they offer with the option tables and values of the command-line parser. `offered` writes a
 * temporary script that builds a command line, calls the completion function and prints its
 * answer, which comes back through a pipe as a set. Order and repeats therefore don't count, but a
 * missing or an extra word fails the comparison.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>

#include "cli/options.h"

namespace plixa {
namespace {

// The words bash completion offers for the command line `words` (the last one being completed),
// with the helpers of the bash-completion package stood in for.
std::set<std::string> offered(const std::string& file, const std::string& function,
                              const std::string& words) {
    // mkstemp writes the final name over the X's, so this has to be a writable array.
    char path[] = "/tmp/plixa-completion-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        return {};
    // `words` is pasted in as shell text, so '' in it becomes an empty last word. "plixa run
    // --quiet -" makes four words: COMP_CWORD is 3, `cur` is "-" and `prev` is "--quiet".
    const std::string script =
        "_init_completion() { cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]};\n"
        "    words=(\"${COMP_WORDS[@]}\"); cword=$COMP_CWORD; }\n"
        "_filedir() { COMPREPLY=(FILES); }\n"
        "compopt() { :; }\n"
        "source '" PLIXA_SOURCE_DIR "/packaging/completion/" +
        file + "' || exit 1\nCOMP_WORDS=(" + words + ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n" +
        function + "\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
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
            // With an empty COMPREPLY printf still prints one blank line; skipping it makes
            // "nothing offered" an empty set.
            if (!word.empty())
                found.insert(word);
        }
        ::pclose(pipe);
    }
    ::unlink(path);
    return found;
}

// The table's names carry no dashes and get two here, so the one-dash form is added by hand.
std::set<std::string> optionsOf(const CommandSpec& command) {
    std::set<std::string> names{"-h"};
    for (const OptionSpec& option : command.options)
        names.insert(std::string("--") + option.name);
    return names;
}

TEST(CompletionTest, OffersEveryOptionOfEachCommandAndNothingElse) {
    EXPECT_EQ(offered("plixa", "_plixa", "plixa -"), optionsOf(plixaCommand()));
    EXPECT_EQ(offered("plixa", "_plixa", "plixa run --quiet -"), optionsOf(runCommandSpec()));
    EXPECT_EQ(offered("plixa-sim", "_plixa_sim", "plixa-sim --replace -"), optionsOf(simCommand()));
}

TEST(CompletionTest, OffersTheValuesTheParserTakes) {
    EXPECT_EQ(offered("plixa", "_plixa", "plixa r"), std::set<std::string>{"run"});
    EXPECT_EQ(offered("plixa", "_plixa", "plixa run --events ''"),
              (std::set<std::string>{"auto", "ask"}));
    EXPECT_EQ(offered("plixa", "_plixa", "plixa --map-port COM4"),
              (std::set<std::string>{"COM4", "COM40", "COM41", "COM42", "COM43", "COM44", "COM45",
                                     "COM46", "COM47", "COM48", "COM49"}));
    EXPECT_EQ(offered("plixa-sim", "_plixa_sim", "plixa-sim --pump n"),
              std::set<std::string>{"none"});
    EXPECT_EQ(offered("plixa-sim", "_plixa_sim", "plixa-sim --valve-kind ''"),
              (std::set<std::string>{"multi", "two"}));
    EXPECT_EQ(offered("plixa-sim", "_plixa_sim", "plixa-sim --fault h"),
              (std::set<std::string>{"hangup", "hangup:"}));
    EXPECT_EQ(offered("plixa", "_plixa", "plixa --folder b"), std::set<std::string>{"FILES"});
}

}  // namespace
}  // namespace plixa
