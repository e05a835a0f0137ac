#pragma once
// The parser's shared steps, for the commands' own files (cli/sim_options.cpp): the words of a
// command line as the rules read them, and the one-line refusals.

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/options.h"

namespace plixa::cli {

// What the words of a command line said, before its own rules give them meaning.
struct Words {
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    std::vector<std::string> positionals;
    bool given(const std::string& name) const { return values.count(name) || flags.count(name); }
    std::string value(const std::string& name) const {
        const auto found = values.find(name);
        return found == values.end() ? std::string() : found->second;
    }
};

ParseResult refused(std::string why);

// The command's options and positionals; anything but go is the parse's answer already.
ParseResult readWords(const CommandSpec& command, const std::vector<std::string>& args,
                      Words& words);

// text must be one of choices; else false with "OPTION takes a or b, not 'text'".
bool readChoice(const std::string& option, const std::string& text,
                std::initializer_list<const char*> choices, std::string& error);

}  // namespace plixa::cli
