// The programs started with standard input, output or error closed (`plixa run m.pmf >&-`): the
// instrument's line carries protocol lines only, never the text meant for the closed stream.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Which of 0, 1 and 2 each start closes.
const std::vector<std::vector<int>> closings{{0}, {1}, {2}, {0, 1, 2}};

std::string describe(const std::vector<int>& fds) {
    std::string text = "closed:";
    for (const int fd : fds) {
        text += ' ';
        text += std::to_string(fd);
    }
    return text;
}

// A pseudo-terminal, raw, not inherited: the test holds the master.
struct Pty {
    int master = -1;
    std::string slave;
    std::string received;
    bool hungUp = false;

    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        slave = ::ptsname(master);
        rawSide(slave);
    }
    ~Pty() {
        if (master >= 0)
            ::close(master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    static void rawSide(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios mode{};
        if (fd >= 0 && ::tcgetattr(fd, &mode) == 0) {
            ::cfmakeraw(&mode);
            ::tcsetattr(fd, TCSANOW, &mode);
        }
        if (fd >= 0)
            ::close(fd);
    }
    // Takes what has arrived within `wait`; false once the other side has hung up.
    bool take(int fd, std::chrono::milliseconds wait) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0)
            return true;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            hungUp = true;
            return false;
        }
        received.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    // Takes what is there already.
    void drain(int fd) {
        while (take(fd, 0ms) && received.size() < 1000000) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0)
                return;
        }
    }
};

// A command as the pump takes it: one to three capitals, then "=" and a whole number, or
// nothing (matched by hand: GCC 12's std::regex warns in the optimised sanitizer builds).
bool isPumpLine(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && i < 3 && line[i] >= 'A' && line[i] <= 'Z')
        ++i;
    if (i == 0)
        return line.empty();
    if (i == line.size())
        return true;
    if (line[i++] != '=')
        return false;
    if (i < line.size() && line[i] == '-')
        ++i;
    if (i == line.size())
        return false;
    for (; i < line.size(); ++i)
        if (line[i] < '0' || line[i] > '9')
            return false;
    return true;
}

// Every CR-ended piece is empty or a command as the pump takes it ("SL=0", "VM=1000").
bool onlyPumpLines(const std::string& bytes) {
    std::size_t start = 0;
    for (std::size_t cr; (cr = bytes.find('\r', start)) != std::string::npos; start = cr + 1)
        if (!isPumpLine(std::string_view(bytes).substr(start, cr - start)))
            return false;
    return start == bytes.size();
}

class ClosedDescriptorsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/plixa-closed-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        for (const pid_t pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        fs::remove_all(dir_);
    }

    // A folder of its own per start: its port map, setup.txt and method.
    fs::path benchFolder(const std::string& name) {
        const fs::path bench = dir_ / name;
        fs::create_directories(bench / "ports");
        std::ofstream(bench / "setup.txt", std::ios::binary)
            << "com_pump=0\r\ncom_valve=-1\r\npump=0\r\ngearbox=0\r\n";
        std::ofstream(bench / "one.pmf", std::ios::binary)
            << ";...R7 pump method file...Do not edit!...\r\nDispense|1.0000|600.00|0|false\r\n";
        return bench;
    }

    pid_t start(const char* program, const std::vector<std::string>& args, const fs::path& bench,
                const std::vector<int>& closed, bool offscreen = false) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(bench.c_str()) != 0)
                ::_exit(126);
            ::setenv("PLIXA_PORT_DIR", (bench / "ports").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", bench.c_str(), 1);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            if (offscreen) {
                ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
                ::setenv("PLIXA_STARTUP_MARKER", "1", 1);  // a line on stderr
            } else
                ::unsetenv("QT_QPA_PLATFORM");
            ::signal(SIGPIPE, SIG_DFL);
            // What is left open goes nowhere the test would have to read.
            const int quiet = ::open("/dev/null", O_RDWR);
            for (int fd = 0; fd <= 2; ++fd)
                ::dup2(quiet, fd);
            ::close(quiet);
            for (const int fd : closed)
                ::close(fd);
            std::vector<char*> argv{const_cast<char*>(program)};
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(program, argv.data());
            ::_exit(127);
        }
        children_.push_back(pid);
        return pid;
    }

    // The exit code, or 128 + the signal; -1 when it has not ended (a hang guard only).
    int ended(pid_t pid) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid)
            return -1;
        std::erase(children_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Sends SIGTERM and gives the exit status, calling `meanwhile` while it waits; -1 when the
    // program outlived the wait (TearDown then kills it).
    template <typename Meanwhile>
    int terminate(pid_t pid, Meanwhile meanwhile) {
        const auto waitForEnd = [&] {
            const auto deadline = std::chrono::steady_clock::now() + 15s;
            int code = -1;
            while ((code = ended(pid)) == -1 && std::chrono::steady_clock::now() < deadline)
                meanwhile();
            return code;
        };
        ::kill(pid, SIGTERM);
        int code = waitForEnd();
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer's runtime now and then never hands a signal that comes just as a
        // program starts serving to its handler (only in that build); the second one is.
        if (code == -1) {
            ::kill(pid, SIGTERM);
            code = waitForEnd();
        }
#endif
        return code;
    }

    fs::path dir_;
    std::vector<pid_t> children_;
};

// A silent pump: the run sends its lines, times out and prints the error and the summary to the
// streams that are closed.
TEST_F(ClosedDescriptorsTest, APlixaRunSendsThePumpOnlyItsLines) {
    std::vector<std::unique_ptr<Pty>> pumps;
    std::vector<pid_t> runs;
    for (std::size_t k = 0; k < closings.size(); ++k) {
        const fs::path bench = benchFolder("run" + std::to_string(k));
        pumps.push_back(std::make_unique<Pty>());
        ASSERT_FALSE(pumps.back()->slave.empty());
        fs::create_symlink(pumps.back()->slave, bench / "ports" / "COM1");
        runs.push_back(start(PLIXA_PROGRAM, {"run", "one.pmf"}, bench, closings[k]));
    }
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    std::vector<int> codes(closings.size(), -1);
    while (std::count(codes.begin(), codes.end(), -1) > 0 &&
           std::chrono::steady_clock::now() < deadline) {
        for (std::size_t k = 0; k < closings.size(); ++k) {
            pumps[k]->take(pumps[k]->master, 20ms);
            if (codes[k] == -1)
                codes[k] = ended(runs[k]);
        }
    }
    for (std::size_t k = 0; k < closings.size(); ++k) {
        SCOPED_TRACE(describe(closings[k]));
        pumps[k]->drain(pumps[k]->master);
        EXPECT_EQ(codes[k], 3);  // the pump did not answer
        EXPECT_NE(pumps[k]->received.find("SL=0\r"), std::string::npos) << pumps[k]->received;
        EXPECT_TRUE(onlyPumpLines(pumps[k]->received)) << pumps[k]->received;
    }
}

// The simulator's own lines ("pump attached: ...", "stopped; links removed") go to its stdout,
// never down the line it answers on.
TEST_F(ClosedDescriptorsTest, PlixaSimAnswersOnlyWhatItIsAsked) {
    for (const std::vector<int>& closed : closings) {
        SCOPED_TRACE(describe(closed));
        const fs::path bench = benchFolder("sim");
        const pid_t sim =
            start(PLIXA_SIM_PROGRAM, {"--port-dir", (bench / "ports").string(), "--valve", "none"},
                  bench, closed);
        const fs::path link = bench / "ports" / "COM1";
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!fs::is_symlink(link) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::is_symlink(link));
        Pty::rawSide(link.string());
        Pty line;
        const int port = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(port, 0);
        ASSERT_EQ(::write(port, "\r", 1), 1);
        while (line.received.find('>') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline && line.take(port, 20ms)) {
        }
        const int code = terminate(sim, [&] { line.take(port, 20ms); });
        line.drain(port);
        ::close(port);
        EXPECT_EQ(code, 0);
        EXPECT_NE(line.received.find('>'), std::string::npos) << line.received;
        for (const char* text : {"attached", "speed", "stopped"})
            EXPECT_EQ(line.received.find(text), std::string::npos) << line.received;
        fs::remove_all(bench);
    }
}

// The window program on a silent pump: what it says on stderr (here its start-up marker) goes
// nowhere near it.
TEST_F(ClosedDescriptorsTest, TheWindowProgramSendsThePumpOnlyItsLines) {
    for (const std::vector<int>& closed : closings) {
        SCOPED_TRACE(describe(closed));
        const fs::path bench = benchFolder("window");
        Pty pump;
        ASSERT_FALSE(pump.slave.empty());
        fs::create_symlink(pump.slave, bench / "ports" / "COM1");
        const pid_t plixa = start(PLIXA_PROGRAM, {}, bench, closed, true);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        // The start-up CR: the port is open and the worker runs.
        while (pump.received.find('\r') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            pump.take(pump.master, 20ms);
        ASSERT_NE(pump.received.find('\r'), std::string::npos);
        const int code = terminate(plixa, [&] { pump.take(pump.master, 20ms); });
        pump.drain(pump.master);
        EXPECT_EQ(code, 128 + SIGTERM);
        EXPECT_TRUE(onlyPumpLines(pump.received)) << pump.received;
        fs::remove_all(bench);
    }
}

}  // namespace
