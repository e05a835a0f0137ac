// The window-manager tests run on an X display of their own (Xvfb) with a real window manager
// (openbox), because what it is told only shows there: where it puts a frame, what title it
// draws. Without Xvfb, openbox or the X tools, every test skips.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gui/start.h"
#include "tests/gui/wm/x_display.h"

namespace plixa::testing {
std::string windowManagerMissing;
}  // namespace plixa::testing

// Qt on X reaches the session bus, whose library keeps one buffer to the end.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

namespace {

pid_t spawn(const char* const* arguments) {
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(arguments[0], const_cast<char* const*>(arguments));
    ::_exit(127);
}

bool onPath(const char* program) {
    const std::string probe = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    using plixa::testing::windowManagerMissing;
    for (const char* tool : {"Xvfb", "openbox", "xprop", "xwininfo"}) {
        if (!onPath(tool))
            windowManagerMissing = std::string(tool) + " is not installed";
    }
    pid_t server = -1;
    pid_t manager = -1;
    if (windowManagerMissing.empty()) {
        // Xvfb picks a free display and writes its number to the pipe.
        int fds[2];
        if (::pipe(fds) != 0)
            return 1;
        const std::string fd = std::to_string(fds[1]);
        const char* const arguments[] = {"Xvfb",        "-displayfd", fd.c_str(), "-screen", "0",
                                         "1280x800x24", "-nolisten",  "tcp",      nullptr};
        server = spawn(arguments);
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty()) {
            windowManagerMissing = "Xvfb did not start";
        } else {
            setenv("DISPLAY", (":" + number).c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            const char* const openbox[] = {"openbox", nullptr};
            manager = spawn(openbox);
            if (!plixa::testing::waitForWindowManager())
                windowManagerMissing = "openbox did not start";
        }
    }
    int result = 1;
    if (windowManagerMissing.empty()) {
        std::string error;
        if (!plixa::startToolkit(argc, argv, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
        } else {
            result = RUN_ALL_TESTS();
            plixa::stopToolkit();
        }
    } else {
        result = RUN_ALL_TESTS();
    }
    for (pid_t pid : {manager, server}) {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    return result;
}
