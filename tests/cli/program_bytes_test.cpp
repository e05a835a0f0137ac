// The program as an operator starts it, with option values that are not UTF-8.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#ifdef PLIXA_PROGRAM

namespace {

namespace fs = std::filesystem;

// The exit status of the program with args, run in folder without a display.
int runWithoutDisplay(const std::vector<std::string>& args, const fs::path& folder) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0)
            ::_exit(126);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            ::unsetenv(name);
        ::setenv("PLIXA_PORT_DIR", (folder / "ports").c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(PLIXA_PROGRAM)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(PLIXA_PROGRAM, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ProgramBytesTest, FolderAndLogNamesThatAreNotUtf8AreUsedAsGiven) {
    char pattern[] = "/tmp/plixa-bytes-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    // Without a display the program ends (1) after it has made the folder and opened the log.
    EXPECT_EQ(runWithoutDisplay({"--folder", "x\xff", "--log=log\xfe.txt"}, dir), 1);
    EXPECT_TRUE(fs::is_directory(dir / "x\xff"));
    EXPECT_TRUE(fs::is_regular_file(dir / "log\xfe.txt"));
    EXPECT_TRUE(fs::exists(dir / "x\xff" / ".setup.txt.lock"));
    // Nothing under the replacement character's bytes.
    EXPECT_FALSE(fs::exists(dir / "x\xef\xbf\xbd"));
    EXPECT_FALSE(fs::exists(dir / "log\xef\xbf\xbd.txt"));
    fs::remove_all(dir);
}

}  // namespace

#endif
