#include "platform/user_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace plixa {

namespace {

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/' ? entry->pw_dir
                                                                                   : "";
}

}  // namespace

std::string userDataFolder(const std::string& name, std::string& reason) {
    std::string base;
    // A relative XDG_DATA_HOME is to be ignored: it would name another folder in every start
    // folder.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        base = data;
    } else {
        const std::string home = homeFolder();
        if (home.empty()) {
            reason = "neither XDG_DATA_HOME nor a home folder is known";
            return {};
        }
        base = home + "/.local/share";
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/plixa/" + name;
}

}  // namespace plixa
