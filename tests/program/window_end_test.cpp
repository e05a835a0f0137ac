// However the window program ends, a pump that is moving gets its stop line as the last thing it
// is sent, the settings are saved and the exit status tells how it ended. The program runs on an
// X server of its own (Xvfb, with openbox where it is installed), its pump and valve on
// pseudo-terminals that this test plays.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/pty_pair.h"

// Last: Xlib's macros would rename what GoogleTest declares.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plixa::testing::PtyPair;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool onPath(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Every wait here is for something the program does; the bound only keeps a fault from hanging.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

pid_t spawn(const std::vector<std::string>& args, int out, int err,
            const std::function<void()>& inChild = {}) {
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::signal(SIGPIPE, SIG_DFL);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(out >= 0 ? out : null, 1);
    ::dup2(err >= 0 ? err : null, 2);
    if (inChild)
        inChild();
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

// The frame whose title begins with `title`, anywhere in the tree under `window`.
Window findByTitle(Display* display, Window window, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        const bool match = std::string(name).rfind(title, 0) == 0;
        XFree(name);
        if (match)
            return window;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = findByTitle(display, children[i], title);
        if (children)
            XFree(children);
    }
    return found;
}

enum class Ending {
    closeBox,
    hangUp,
    interrupt,
    quit,
    terminate,
    displayLost,
    stderrGone,
    stderrGoneAtTheEnd
};

struct Case {
    const char* name;
    Ending ending;
    int status;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class WindowEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!onPath("Xvfb"))
            GTEST_SKIP() << "Xvfb is not installed";
        char pattern[] = "/tmp/plixa-window-end-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "ports");
        fs::create_directory(dir_ / "bench");
        ASSERT_TRUE(pump_.ok() && valve_.ok());
        fs::create_symlink(pump_.slavePath(), dir_ / "ports" / "COM1");
        fs::create_symlink(valve_.slavePath(), dir_ / "ports" / "COM2");
        std::ofstream(dir_ / "bench" / "setup.txt", std::ios::binary)
            << "com_pump=0\r\ncom_valve=1\r\n";
        startDisplay();
    }
    void TearDown() override {
        if (display_)
            XCloseDisplay(display_);
        for (pid_t pid : {program_, manager_, server_}) {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        if (errPipe_ >= 0)
            ::close(errPipe_);
        if (!dir_.empty())
            fs::remove_all(dir_);
    }

    void startDisplay() {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        server_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                         "1280x800x24", "-nolisten", "tcp"},
                        -1, -1);
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        displayName_ = ":" + number;
        display_ = XOpenDisplay(displayName_.c_str());
        ASSERT_NE(display_, nullptr);
        if (!onPath("openbox"))
            return;
        ::setenv("DISPLAY", displayName_.c_str(), 1);
        manager_ = spawn({"openbox"}, -1, -1);
        const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
        ASSERT_TRUE(eventually([&] {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, left = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, XA_WINDOW,
                               &type, &format, &items, &left, &data);
            if (data)
                XFree(data);
            return items == 1;
        })) << "openbox did not start";
    }

    // plixa in the bench folder on this display; stderr, and stdout with it, to a pipe when asked.
    void startProgram(bool pipedErr, bool pipedOut = false) {
        const int log = ::open((dir_ / "run.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int out = log;
        int err = log;
        int fds[2] = {-1, -1};
        if (pipedErr) {
            ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
            err = fds[1];
            if (pipedOut)
                out = fds[1];
        }
        const std::string display = displayName_;
        const std::string ports = (dir_ / "ports").string();
        const std::string runtime = dir_.string();
        const std::string bench = (dir_ / "bench").string();
        const std::string leaks = (dir_ / "leaks.supp").string();
        std::ofstream(leaks) << "leak:libdbus-1.so\n";
        program_ = spawn({PLIXA_PROGRAM, "--log", (dir_ / "traffic.log").string()}, out, err, [&] {
            if (::chdir(bench.c_str()) != 0)
                ::_exit(126);
            ::unsetenv("WAYLAND_DISPLAY");
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            // libxkbcommon hands strndup a buffer without a terminating NUL, which strict string
            // checks would report against the X server's keymap, not the program.
            // Qt on X reaches the session bus, whose library keeps one buffer to the end.
            if (const char* asan = std::getenv("ASAN_OPTIONS")) {
                ::setenv("ASAN_OPTIONS", (std::string(asan) + ":strict_string_checks=0").c_str(),
                         1);
                ::setenv("LSAN_OPTIONS", ("suppressions=" + leaks).c_str(), 1);
            }
            ::setenv("PLIXA_PORT_DIR", ports.c_str(), 1);
            // As root's shell or a bare Xvfb has it: Qt is not to warn.
            ::unsetenv("XDG_RUNTIME_DIR");
            ::setenv("TMPDIR", runtime.c_str(), 1);
        });
        ::close(log);
        if (pipedErr) {
            ::close(fds[1]);
            errPipe_ = fds[0];
        }
    }

    std::string trafficLog() const { return readFile(dir_ / "traffic.log"); }
    std::string err() const { return readFile(dir_ / "run.err"); }

    // Ready when the program has said hello to the pump and has read two busy markers: the
    // second is read only once the first has been taken in, so the pump is moving for it.
    void makeThePumpMove() {
        ASSERT_EQ(pump_.receiveUntil('\r', 60s), "\r") << err();
        for (int marker = 1; marker <= 2; ++marker) {
            ASSERT_TRUE(pump_.send("~"));
            ASSERT_TRUE(eventually([&] {
                std::size_t reads = 0;
                const std::string log = trafficLog();
                for (std::size_t at = 0; (at = log.find(" read  ~", at)) != std::string::npos; ++at)
                    ++reads;
                return reads >= static_cast<std::size_t>(marker);
            })) << trafficLog();
        }
    }

    void closeTheFrame() {
        Window frame = 0;
        ASSERT_TRUE(eventually([&] {
            frame = findByTitle(display_, DefaultRootWindow(display_), "PLIXA Version");
            return frame != 0;
        }));
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = frame;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, frame, False, NoEventMask, &event);
        XFlush(display_);
    }

    // The exit code, or 128 + the signal that ended it; -1 when it hangs.
    int waitForEnd() {
        int status = 0;
        const bool ended = eventually([&] { return ::waitpid(program_, &status, WNOHANG) != 0; });
        if (!ended)
            return -1;
        program_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    fs::path dir_;
    std::string displayName_;
    Display* display_ = nullptr;
    pid_t server_ = -1;
    pid_t manager_ = -1;
    pid_t program_ = -1;
    int errPipe_ = -1;
    PtyPair pump_;
    PtyPair valve_;
};

class WindowEndTest : public WindowEnd, public ::testing::WithParamInterface<Case> {};

TEST_P(WindowEndTest, ThePumpGetsItsStopLineLastAndTheSettingsAreSaved) {
    const Case& c = GetParam();
    startProgram(c.ending == Ending::stderrGone || c.ending == Ending::stderrGoneAtTheEnd,
                 c.ending == Ending::stderrGoneAtTheEnd);
    makeThePumpMove();
    switch (c.ending) {
        case Ending::closeBox:
            closeTheFrame();
            break;
        case Ending::hangUp:
            ::kill(program_, SIGHUP);
            break;
        case Ending::interrupt:
            ::kill(program_, SIGINT);
            break;
        case Ending::quit:
            ::kill(program_, SIGQUIT);
            break;
        case Ending::terminate:
            ::kill(program_, SIGTERM);
            break;
        case Ending::displayLost:
            XCloseDisplay(std::exchange(display_, nullptr));  // this test's own connection
            ::kill(server_, SIGKILL);
            ::waitpid(server_, nullptr, 0);
            server_ = -1;
            break;
        case Ending::stderrGone:
            // Nobody reads stderr any more when the valve's hang-up is to be told there.
            ::close(std::exchange(errPipe_, -1));
            valve_.hangUp();
            ASSERT_TRUE(eventually([&] {
                return trafficLog().find("valve note  hung up") != std::string::npos &&
                       trafficLog().find("stderr has no reader any more") != std::string::npos;
            })) << trafficLog();
            ASSERT_EQ(::waitpid(program_, nullptr, WNOHANG), 0) << "it ended on a lost stderr";
            ::kill(program_, SIGTERM);
            break;
        case Ending::stderrGoneAtTheEnd:
            // As `plixa 2>&1 | head -c1`: the only text meant for the pipe is the last one, that
            // the moving pump was stopped.
            ::close(std::exchange(errPipe_, -1));
            ::kill(program_, SIGTERM);
            break;
    }
    EXPECT_EQ(waitForEnd(), c.status) << err();
    if (c.ending == Ending::stderrGoneAtTheEnd) {
        EXPECT_NE(trafficLog().find("stdout and stderr have no reader any more"), std::string::npos)
            << trafficLog();
    }
    EXPECT_EQ(err().find("XDG_RUNTIME_DIR"), std::string::npos) << err();

    std::string sent = pump_.drain();
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = sent.find('\r', start)) != std::string::npos;
         start = end + 1)
        if (end > start)
            lines.push_back(sent.substr(start, end - start));
    ASSERT_FALSE(lines.empty()) << sent;
    EXPECT_EQ(lines.back(), "SL=0") << sent;

    const std::string settings = readFile(dir_ / "bench" / "setup.txt");
    EXPECT_EQ(settings.rfind("com_pump=0\r\ncom_valve=1\r\n", 0), 0u) << settings;
    EXPECT_NE(settings.find("\r\ngearbox="), std::string::npos) << settings;
}

INSTANTIATE_TEST_SUITE_P(
    Endings, WindowEndTest,
    ::testing::Values(Case{"CloseBox", Ending::closeBox, 0}, Case{"Hangup", Ending::hangUp, 129},
                      Case{"Interrupt", Ending::interrupt, 130}, Case{"Quit", Ending::quit, 131},
                      Case{"Terminate", Ending::terminate, 143},
                      Case{"DisplayLost", Ending::displayLost, 4},
                      Case{"StderrGone", Ending::stderrGone, 143},
                      Case{"StderrGoneAtTheEnd", Ending::stderrGoneAtTheEnd, 143}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// A save that fails at the operator's close is told in a box that waits for an answer; the pump
// has been stopped before it.
TEST_F(WindowEnd, TheStopLineIsSentBeforeTheFailedSaveIsToldInABox) {
    startProgram(false);
    makeThePumpMove();
    // The name is taken by a folder, so the file cannot be replaced.
    fs::remove(dir_ / "bench" / "setup.txt");
    fs::create_directory(dir_ / "bench" / "setup.txt");
    closeTheFrame();
    std::string line;
    while ((line = pump_.receiveUntil('\r', 60s)) != "SL=0\r" && !line.empty()) {
    }
    EXPECT_EQ(line, "SL=0\r");
    ASSERT_TRUE(eventually([&] { return err().find("settings not saved") != std::string::npos; }))
        << err();
    EXPECT_EQ(::waitpid(program_, nullptr, WNOHANG), 0) << "the box did not wait";
    ::kill(program_, SIGTERM);
    EXPECT_EQ(waitForEnd(), 128 + SIGTERM) << err();
}

}  // namespace
