// The settings file and the folder lock as a program sees them, for the scripts that compare
// the Windows build with the Linux one. Works in the current folder.
//   settings_probe save   loads setup.txt, saves it; prints "saved" or "refused: REASON"
//   settings_probe lock   takes the folder lock; prints "held", "busy: REASON" or
//                         "unavailable: REASON", then (when held) waits for a line on stdin

#include <cstdio>
#include <iostream>
#include <string>

#include "app/settings.h"

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "save") {
        plixa::loadSettings();
        std::string failure;
        plixa::saveSettings(&failure);
        std::printf("%s\n", failure.empty() ? "saved" : ("refused: " + failure).c_str());
        return failure.empty() ? 0 : 1;
    }
    if (what == "lock") {
        std::string why;
        const plixa::SettingsLock lock = plixa::lockSettingsFolder(why);
        const char* words[] = {"held", "busy: ", "unavailable: "};
        std::printf("%s%s\n", words[static_cast<int>(lock)],
                    lock == plixa::SettingsLock::held ? "" : why.c_str());
        std::fflush(stdout);
        if (lock != plixa::SettingsLock::held)
            return 1;
        std::string line;
        std::getline(std::cin, line);
        return 0;
    }
    std::fprintf(stderr, "usage: settings_probe save|lock\n");
    return 2;
}
