// plixa.com: the console twin of the windowed plixa.exe on Windows. A console shell finds it
// before plixa.exe for `plixa ...`, waits for it and gets its exit status; `plixa run` and the
// tools print here, and anything that opens windows is handed to plixa.exe beside it.

#include <cstdio>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/port_command.h"
#include "cli/run_command.h"
#include "cli/run_signals.h"
#include "platform/arguments.h"
#include "platform/console.h"

namespace {

int badUsage(const std::string& why) {
    return plixa::plixaBadUsage(why);
}

}  // namespace

int main(int argc, char** argv) {
    plixa::binaryStandardStreams();
    plixa::utf8ConsoleOutput();
    const std::vector<std::string> words = plixa::utf8Arguments(argc, argv);
    if (words.size() > 1 && !words[1].empty() && words[1][0] != '-') {
        if (words[1] != "run")
            return badUsage("unknown command '" + words[1] + "'");
        plixa::RunStreams streams;
        streams.in = 0;
        streams.terminal = plixa::runcli::isTerminal(0);
        return plixa::runCommand(std::vector<std::string>(words.begin() + 2, words.end()), streams);
    }
    plixa::PlixaOptions options;
    const plixa::ParseResult parsed = plixa::parsePlixaOptions(
        std::vector<std::string>(words.begin() + (words.empty() ? 0 : 1), words.end()), options);
    if (const int code = plixa::finishParse(plixa::plixaCommand(), parsed, stdout, stderr,
                                            plixa::plixaUsageError);
        code >= 0)
        return code;
    if (options.ports || !options.mapPort.empty() || !options.unmapPort.empty())
        return plixa::runPortTool(options);
    std::string why;
    if (!plixa::startBesideProgram("plixa.exe", why)) {
        std::fprintf(stderr, "plixa: cannot start plixa.exe: %s\n", why.c_str());
        return 1;
    }
    return 0;
}
