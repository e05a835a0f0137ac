// plixa-sim as a program: its options, exit status, and a second copy beside a running one.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sim/sim_client.h"

extern char** environ;

namespace plixa::testing {
namespace {

// The test program sits in build/<kind>/tests, plixa-sim in build/<kind>.
std::string simProgram() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
            "plixa-sim")
        .string();
}

class SimProgram {
  public:
    SimProgram(const std::vector<std::string>& args, const std::string& errFile) {
        std::vector<std::string> all = {simProgram()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~SimProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    // The exit status, or -1 when it did not exit normally.
    int wait() {
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
            ended(status);
        }
        return status_;
    }
    // True once the program has ended; wait() then gives its status at once.
    bool exited() {
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            ended(status);
        }
        return pid_ <= 0;
    }
    void signal(int sig) { kill(pid_, sig); }
    // Sends sig and gives the exit status; a program still running simDeadline later is killed
    // and reported as -2, so that a missed stop fails the test instead of hanging it.
    int stop(int sig) {
        signal(sig);
        bool ended = eventually([this] { return exited(); });
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer's runtime now and then never hands a SIGTERM to the handler when it
        // comes just after a simulator started serving (only in that build, a few runs in a
        // hundred when many run at once); the second one is handed on.
        if (!ended) {
            signal(sig);
            ended = eventually([this] { return exited(); });
        }
#endif
        if (!ended) {
            kill(pid_, SIGKILL);
            wait();
            return -2;
        }
        return wait();
    }

  private:
    void ended(int status) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid_ = -1;
    int status_ = -1;
};

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool isLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(SimProgramTest, ExitStatusAndMessages) {
    TempFolder folder;
    const std::string err = folder.path() + "/stderr";
    const std::string dir = folder.path() + "/ports";
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"--simulat"}, 2, "unknown option --simulat"},
        {{"--port-dir", dir, "--bogus", "1"}, 2, "unknown option --bogus"},
        {{"--replace", "--speed"}, 2, "--speed needs a value"},
        {{"--speed", "fast"}, 2, "--speed takes a number"},
        {{"--speed", "0"}, 2, "--speed takes a number from 0.01 to 100000"},
        {{"--port-dir", dir, "--pump", "COM9", "--valve", "COM9"}, 2, "different ports"},
        {{"--port-dir", folder.path() + "/no/ports"}, 1, "does not exist"},
        {{"--help"}, 0, ""},
    };
    for (const Case& c : cases) {
        SimProgram sim(c.args, err);
        EXPECT_EQ(sim.wait(), c.status) << c.says;
        EXPECT_NE(fileText(err).find(c.says), std::string::npos) << fileText(err);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/no"));

    // PLIXA_PORT_DIR names a folder as explicitly as --port-dir does.
    const char* before = std::getenv("PLIXA_PORT_DIR");
    const std::string previous = before ? before : "";
    setenv("PLIXA_PORT_DIR", (folder.path() + "/env/ports").c_str(), 1);
    SimProgram sim({}, err);
    EXPECT_EQ(sim.wait(), 1);
    EXPECT_NE(fileText(err).find("does not exist"), std::string::npos) << fileText(err);
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/env"));
    if (before)
        setenv("PLIXA_PORT_DIR", previous.c_str(), 1);
    else
        unsetenv("PLIXA_PORT_DIR");
}

TEST(SimProgramTest, ASecondCopyLeavesTheFirstOnesLinesAlone) {
    TempFolder folder;
    const std::string dir = folder.path() + "/ports";
    const std::string com1 = dir + "/COM1";
    SimProgram first({"--port-dir", dir}, folder.path() + "/first");
    ASSERT_TRUE(eventually([&] { return isLink(com1) && isLink(dir + "/COM2"); }));
    SimClient pump(com1);
    ASSERT_TRUE(pump.isOpen());

    SimProgram second({"--port-dir", dir, "--valve", "COM3"}, folder.path() + "/second");
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(fileText(folder.path() + "/second").find("COM1 is in use"), std::string::npos)
        << fileText(folder.path() + "/second");
    EXPECT_FALSE(isLink(dir + "/COM3"));
    EXPECT_EQ(pump.ask("PR 5"), "\r\n5\r\n>");

    EXPECT_EQ(first.stop(SIGTERM), 0);
    EXPECT_FALSE(isLink(com1));
    EXPECT_FALSE(isLink(dir + "/COM2"));
}

// Tells a link from the one it replaced, even when it leads to the same name.
std::string linkStamp(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return {};
    }
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec);
}

// After a SIGKILL the links stay behind; the next run's new lines most likely get the same
// pseudo-terminal numbers, and it must still take its names back.
TEST(SimProgramTest, TheNextRunTakesBackTheLinksOfAKilledOne) {
    // Another test running beside this one may open the freed terminal in between; then the
    // link rightly counts as live and the round is tried again. The old link is never opened:
    // it may lead to that other test's terminal.
    for (int round = 0; round < 20; ++round) {
        TempFolder folder;
        const std::string dir = folder.path() + "/ports";
        const std::string com1 = dir + "/COM1";
        SimProgram killed({"--port-dir", dir}, folder.path() + "/killed");
        ASSERT_TRUE(eventually([&] { return isLink(com1) && isLink(dir + "/COM2"); }));
        killed.signal(SIGKILL);
        killed.wait();
        ASSERT_TRUE(isLink(com1));
        const std::string stale = linkStamp(com1);

        SimProgram next({"--port-dir", dir}, folder.path() + "/next");
        ASSERT_TRUE(eventually([&] { return linkStamp(com1) != stale || next.exited(); }));
        bool answered = false;
        int status = -1;
        if (next.exited()) {
            status = next.wait();
        } else {
            SimClient pump;
            answered =
                eventually([&] { return pump.open(com1) && pump.ask("PR 5") == "\r\n5\r\n>"; });
            status = next.stop(SIGTERM);
        }
        const std::string said = fileText(folder.path() + "/next");
        if (!answered || status != 0) {
            // A terminal this run found live behind a link was another program's; it may have
            // let it go again since, so it is not looked at now. A run that wrongly judged the
            // killed one's terminals live would do so in every round.
            if (said.find("is in use") != std::string::npos)
                continue;
            FAIL() << "answered: " << answered << ", status " << status << "\n" << said;
        }
        return;
    }
    FAIL() << "the freed terminals were taken by other programs in every round";
}

}  // namespace
}  // namespace plixa::testing
