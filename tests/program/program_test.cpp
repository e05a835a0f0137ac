// The installed programs as an operator starts them: options, exit codes, the folder lock and
// termination signals, run as child processes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/plixa-program-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "ports");
        fs::create_directory(dir_ / "bench");
        // No display unless a test asks for Qt's offscreen one.
        environment_ = {{"PLIXA_PORT_DIR", (dir_ / "ports").string()},
                        {"XDG_RUNTIME_DIR", dir_.string()}};
        unset_ = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    }
    void TearDown() override {
        for (pid_t pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        fs::remove_all(dir_);
    }

    // Starts program with args in folder; its output goes to files in the scratch folder.
    pid_t start(const char* program, const std::vector<std::string>& args, const fs::path& folder,
                const std::string& tag = "run") {
        const std::string out = (dir_ / (tag + ".out")).string();
        const std::string err = (dir_ / (tag + ".err")).string();
        int errPipe[2] = {-1, -1};
        if (fileSizeLimit_ && ::pipe2(errPipe, O_CLOEXEC) != 0)
            return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(folder.c_str()) != 0)
                ::_exit(126);
            // As a shell starts it, whatever this test program's own dispositions are.
            ::signal(SIGXFSZ, SIG_DFL);
            ::signal(SIGPIPE, SIG_DFL);
            for (const std::string& name : unset_)
                ::unsetenv(name.c_str());
            for (const auto& [name, value] : environment_)
                ::setenv(name.c_str(), value.c_str(), 1);
            ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            if (fileSizeLimit_) {
                // No regular file could take the messages under the limit: a pipe can.
                ::dup2(errPipe[1], 2);
                const rlimit limit{*fileSizeLimit_, *fileSizeLimit_};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    ::_exit(125);
            }
            std::vector<char*> argv{const_cast<char*>(program)};
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(program, argv.data());
            ::_exit(127);
        }
        children_.push_back(pid);
        if (fileSizeLimit_) {
            ::close(errPipe[1]);
            errPipes_[pid] = errPipe[0];
        }
        return pid;
    }

    // What a child started under a file-size limit wrote to stderr, once it has ended.
    std::string pipedErr(pid_t pid) {
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = ::read(errPipes_[pid], buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        ::close(errPipes_[pid]);
        errPipes_.erase(pid);
        return text;
    }

    // The private port-map folders of simulated runs in the runtime folder.
    std::vector<std::string> simulatorFolders() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path().filename().string().rfind("plixa-sim-", 0) == 0)
                found.push_back(entry.path().filename().string());
        return found;
    }

    // The exit code, or 128 + the signal that ended it; -1 when it hangs (a hang guard only).
    int wait(pid_t pid, std::chrono::seconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(10ms);
        }
        std::erase(children_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    int run(const char* program, const std::vector<std::string>& args) {
        return wait(start(program, args, dir_ / "bench"));
    }

    std::string out(const std::string& tag = "run") { return readFile(dir_ / (tag + ".out")); }
    std::string err(const std::string& tag = "run") { return readFile(dir_ / (tag + ".err")); }

    // True once the process catches SIGTERM: its handler is in place, after the folder lock.
    static bool catchesTermination(pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("SigCgt:", 0) == 0 &&
                    (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1))
                    return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    fs::path dir_;
    std::map<std::string, std::string> environment_;
    std::vector<std::string> unset_;
    std::vector<pid_t> children_;
    std::optional<rlim_t> fileSizeLimit_;  // RLIMIT_FSIZE for the children; stderr then piped
    std::map<pid_t, int> errPipes_;
};

TEST_F(ProgramTest, VersionAndHelp) {
    EXPECT_EQ(run(PLIXA_PROGRAM, {"--version"}), 0);
    EXPECT_EQ(out(), "plixa " PLIXA_VERSION "\n");
    EXPECT_EQ(run(PLIXA_SIM_PROGRAM, {"--version"}), 0);
    EXPECT_EQ(out(), "plixa-sim " PLIXA_VERSION "\n");
    EXPECT_EQ(run(PLIXA_PROGRAM, {"--help"}), 0);
    for (const char* option :
         {"--simulate", "--folder DIR", "--ports", "--map-port COMn", "--unmap-port COMn",
          "--log FILE", "--version", "plixa run [options] METHOD.pmf"})
        EXPECT_NE(out().find(option), std::string::npos) << option;
}

TEST_F(ProgramTest, BadUsageEndsWithCodeTwoBeforeAnythingStarts) {
    const std::vector<std::vector<std::string>> cases = {{"--simulat"},
                                                         {"-x"},
                                                         {"extra"},
                                                         {"--simulate", "extra"},
                                                         {"--folder"},
                                                         {"--map-port", "COM1"},
                                                         {"--map-port", "COM51", "/dev/null"},
                                                         {"--unmap-port", "LPT1"},
                                                         {"--ports", "--unmap-port", "COM1"},
                                                         {"--user-folder", "b", "--folder", "x"},
                                                         {"--user-folder", "../x"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front());
        EXPECT_EQ(run(PLIXA_PROGRAM, args), 2);
        EXPECT_NE(err().find("plixa: "), std::string::npos);
        EXPECT_TRUE(fs::is_empty(dir_ / "bench"));
    }
}

TEST_F(ProgramTest, PortToolsRunWithoutADisplay) {
    const std::string ahead = "/dev/serial/by-id/usb-Plixa_Absent_0-if00-port0";
    EXPECT_EQ(run(PLIXA_PROGRAM, {"--map-port", "COM7", ahead}), 0);
    EXPECT_EQ(fs::read_symlink(dir_ / "ports" / "COM7"), ahead);
    EXPECT_NE(err().find("is missing now"), std::string::npos) << err();
    EXPECT_EQ(run(PLIXA_PROGRAM, {"--ports"}), 0);
    EXPECT_NE(out().find("COM7 -> " + ahead + "  missing"), std::string::npos) << out();
    EXPECT_NE(out().find("\nno device: "), std::string::npos) << out();  // one line
    EXPECT_EQ(run(PLIXA_PROGRAM, {"--map-port", "COM7", "/dev/null"}), 1);
    EXPECT_NE(err().find("/dev/null is not a serial line"), std::string::npos) << err();
    EXPECT_EQ(run(PLIXA_PROGRAM, {"--map-port", "COM7", dir_.string()}), 1);
    EXPECT_NE(err().find("not a character device"), std::string::npos);
    EXPECT_EQ(run(PLIXA_PROGRAM, {"--unmap-port", "COM7"}), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "ports" / "COM7")));
    EXPECT_EQ(run(PLIXA_PROGRAM, {"--unmap-port", "COM7"}), 1);
}

TEST_F(ProgramTest, FolderIsMadeWhenMissingAndHoldsTheSettingsLock) {
    const fs::path folder = dir_ / "share" / "plixa" / "bench";
    EXPECT_EQ(run(PLIXA_PROGRAM, {"--folder", folder.string()}), 1);  // no display
    EXPECT_NE(err().find("no display"), std::string::npos) << err();
    EXPECT_TRUE(fs::exists(folder / ".setup.txt.lock"));
    EXPECT_FALSE(fs::exists(folder / "setup.txt"));
}

// The desktop entry's --user-folder: the folder below XDG_DATA_HOME when that is absolute, else
// below ~/.local/share, made when missing.
TEST_F(ProgramTest, UserFolderIsMadeInTheUsersDataFolder) {
    struct Case {
        std::optional<std::string> dataHome;
        fs::path expected;
    };
    const Case cases[] = {{(dir_ / "data").string(), dir_ / "data" / "plixa" / "simulated"},
                          {std::nullopt, dir_ / "home" / ".local/share/plixa/simulated"},
                          {"relative", dir_ / "home" / ".local/share/plixa/simulated"}};
    environment_["HOME"] = (dir_ / "home").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataHome.value_or("unset"));
        fs::remove_all(dir_ / "data");
        fs::remove_all(dir_ / "home");
        if (c.dataHome) {
            environment_["XDG_DATA_HOME"] = *c.dataHome;
            std::erase(unset_, "XDG_DATA_HOME");
        } else {
            environment_.erase("XDG_DATA_HOME");
            unset_.push_back("XDG_DATA_HOME");
        }
        EXPECT_EQ(run(PLIXA_PROGRAM, {"--simulate", "--user-folder", "simulated"}), 1);
        EXPECT_NE(err().find("no display"), std::string::npos) << err();
        EXPECT_TRUE(fs::exists(c.expected / ".setup.txt.lock"));
        EXPECT_TRUE(fs::is_empty(dir_ / "bench"));
    }
}

// The start-up box "Cannot open pump serial port." is open when the signal comes; the settings
// are saved (the port forgotten, as after the box) and the program ends as terminated.
TEST_F(ProgramTest, TerminationSignalDuringTheStartUpBoxSavesAndEndsAsTerminated) {
    environment_["QT_QPA_PLATFORM"] = "offscreen";
    fs::create_symlink("/dev/plixa-no-such-device", dir_ / "ports" / "COM1");
    writeFile(dir_ / "bench" / "setup.txt", "com_pump=0\r\n");
    const pid_t plixa = start(PLIXA_PROGRAM, {"--folder", (dir_ / "bench").string()}, dir_);
    ASSERT_TRUE(catchesTermination(plixa));
    std::this_thread::sleep_for(500ms);  // normally the box is up by now; either way must hold
    ASSERT_EQ(::kill(plixa, SIGTERM), 0);
    EXPECT_EQ(wait(plixa), 128 + SIGTERM) << err();
    EXPECT_EQ(readFile(dir_ / "bench" / "setup.txt").rfind("com_pump=-1\r\ncom_valve=-1\r\n", 0),
              0u);
}

TEST_F(ProgramTest, ASecondCopyInTheSameFolderLeavesTheSettingsAlone) {
    environment_["QT_QPA_PLATFORM"] = "offscreen";
    const fs::path bench = dir_ / "bench";
    writeFile(bench / "setup.txt", "com_pump=4\r\n");  // the simulated pump on COM5
    const pid_t first = start(PLIXA_PROGRAM, {"--simulate"}, bench, "first");
    ASSERT_TRUE(catchesTermination(first));

    environment_.erase("QT_QPA_PLATFORM");  // the second one has no display: no box to answer
    EXPECT_EQ(run(PLIXA_PROGRAM, {"--simulate"}), 1);
    EXPECT_NE(err().find("PLIXA is already running in this folder"), std::string::npos) << err();
    EXPECT_EQ(readFile(bench / "setup.txt"), "com_pump=4\r\n");

    // Another folder is another bench.
    fs::create_directory(dir_ / "other");
    const pid_t other =
        start(PLIXA_PROGRAM, {"--simulate", "--folder", (dir_ / "other").string()}, dir_, "other");
    environment_["QT_QPA_PLATFORM"] = "offscreen";
    EXPECT_EQ(wait(other, 60s), 1);  // it got past the lock and stopped only for want of a display
    EXPECT_EQ(err("other").find("already running"), std::string::npos) << err("other");

    ASSERT_EQ(::kill(first, SIGTERM), 0);
    EXPECT_EQ(wait(first), 128 + SIGTERM) << err("first");
    EXPECT_NE(readFile(bench / "setup.txt").find("com_pump=4\r\n"), std::string::npos);
}

// Under `ulimit -f 0` the save at the end cannot write a byte. The program is not killed by
// SIGXFSZ: it says why the settings were not saved and leaves the old file and nothing else.
TEST_F(ProgramTest, AFileSizeLimitFailsTheSaveWithItsReason) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "the thread sanitizer's runtime writes a file of its own before main";
#endif
    environment_["QT_QPA_PLATFORM"] = "offscreen";
    const fs::path bench = dir_ / "bench";
    writeFile(bench / "setup.txt", "com_pump=-1\r\n");
    fileSizeLimit_ = 0;
    const pid_t plixa = start(PLIXA_PROGRAM, {}, bench);
    ASSERT_TRUE(catchesTermination(plixa));
    ASSERT_EQ(::kill(plixa, SIGTERM), 0);
    const int status = wait(plixa);
    const std::string messages = pipedErr(plixa);
    EXPECT_EQ(status, 128 + SIGTERM) << messages;
    EXPECT_NE(messages.find("plixa: settings not saved: " + (bench / "setup.txt").string() +
                            ": File too large\n"),
              std::string::npos)
        << messages;
    EXPECT_EQ(readFile(bench / "setup.txt"), "com_pump=-1\r\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(bench))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".setup.txt.lock", "setup.txt"}));
}

// A killed --simulate run cannot remove its private port-map folder; the next one does.
TEST_F(ProgramTest, TheNextSimulatedRunRemovesTheFolderOfAKilledOne) {
    environment_["QT_QPA_PLATFORM"] = "offscreen";
    const fs::path bench = dir_ / "bench";
    const auto onlyFolderOf = [this](pid_t pid) {
        const std::vector<std::string> found = simulatorFolders();
        return found.size() == 1 &&
               found.front().rfind("plixa-sim-" + std::to_string(pid) + "-", 0) == 0;
    };
    const auto eventually = [](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return condition();
    };
    const pid_t killed = start(PLIXA_PROGRAM, {"--simulate"}, bench, "killed");
    ASSERT_TRUE(eventually([&] { return onlyFolderOf(killed); })) << err("killed");
    ASSERT_TRUE(catchesTermination(killed));
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    EXPECT_EQ(wait(killed), 128 + SIGKILL);
    EXPECT_TRUE(onlyFolderOf(killed));

    const pid_t next = start(PLIXA_PROGRAM, {"--simulate"}, bench, "next");
    EXPECT_TRUE(eventually([&] { return onlyFolderOf(next); })) << err("next");
    ASSERT_TRUE(catchesTermination(next));
    ASSERT_EQ(::kill(next, SIGTERM), 0);
    EXPECT_EQ(wait(next), 128 + SIGTERM) << err("next");
    EXPECT_TRUE(simulatorFolders().empty());
}

// A file-size limit that the traffic log reaches: SIGXFSZ would end the run, cutting the log
// mid-line; instead the log says once that it cannot be written and the run goes on.
TEST_F(ProgramTest, RunGoesOnWhenTheTrafficLogReachesAFileSizeLimit) {
    const fs::path bench = dir_ / "bench";
    writeFile(bench / "one.pmf",
              ";...R7 pump method file...Do not edit!...\r\nDispense|1.0000|600.00|0|false\r\n");
    // dash counts the limit in 512-byte blocks: 1 KiB, which the resident program's lines pass.
    const pid_t run = start("/bin/sh",
                            {"-c",
                             "ulimit -f 2; exec \"$0\" run --simulate --speed 50 --quiet --log "
                             "traffic.log one.pmf",
                             PLIXA_PROGRAM},
                            bench);
    EXPECT_EQ(wait(run), 0) << err();
    EXPECT_NE(err().find("the traffic log cannot be written (File too large)"), std::string::npos)
        << err();
    EXPECT_NE(out().find("dispensed:      1.0000 uL"), std::string::npos) << out();
}

}  // namespace

// Standard output then holds the picture alone, so `> plan.svg` makes a whole SVG file; the
// prediction and a run's lines go to stderr.
TEST_F(ProgramTest, APlotToStandardOutputIsThePictureAlone) {
    const fs::path bench = dir_ / "bench";
    writeFile(bench / "one.pmf",
              ";...R7 pump method file...Do not edit!...\r\nDispense|1.0000|600.00|0|false\r\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"run", "--dry-run", "--plot", "-", "one.pmf"},
          {"run", "--dry-run", "--json", "--plot=-", "one.pmf"},
          {"run", "--simulate", "--speed", "50", "--plot", "-", "one.pmf"}}) {
        SCOPED_TRACE(args[1] + " " + args[2]);
        ASSERT_EQ(run(PLIXA_PROGRAM, args), 0) << err();
        const std::string picture = out();
        EXPECT_EQ(picture.rfind("<?xml", 0), 0u) << picture.substr(0, 200);
        EXPECT_TRUE(picture.ends_with("</svg>\n")) << picture.substr(picture.size() - 300);
        EXPECT_NE(err().find(args[2] == "--json" ? "\"event\":\"summary\"" : "dispensed:"),
                  std::string::npos)
            << err();
    }
}

// A prediction whose reader went away says so and ends with the run's status for it, as a run
// does, rather than being killed by SIGPIPE with nothing said.
TEST_F(ProgramTest, ADryRunWhoseReaderWentAwaySaysSo) {
    const fs::path bench = dir_ / "bench";
    std::string method = ";...R7 pump method file...Do not edit!...\r\n";
    for (int row = 0; row < 99; ++row)
        method += "Aspirate|1.0000|600.00|0|false\r\n";
    writeFile(bench / "big.pmf", method);
    // Far more lines than the pipe holds once head has gone.
    const pid_t run = start(
        "/bin/bash",
        {"-c", "\"$0\" run --dry-run --repeat 200 big.pmf | head -c1 >/dev/null", PLIXA_PROGRAM},
        bench);
    EXPECT_EQ(wait(run), 0);
    EXPECT_NE(err().find("plixa run: the output cannot be written (Broken pipe)"),
              std::string::npos)
        << err();
}
