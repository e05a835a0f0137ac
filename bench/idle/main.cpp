// Idle cost: the CPU that the real program takes while it sits open with the Test window and both
// ports open and nothing to do, beside a floor measured in the same run: a bare process that
// wakes on the worker's 50 ms schedule and does nothing else. The program runs on two external
// simulated ports and with --simulate, offscreen and under its own Xvfb with a window manager,
// with the Test window focused (while its caret blinks after the focus change, and once it has
// stopped) and with another program's window focused; each figure is printed as a ratio to the
// floor beside its goal. Then plixa-sim alone, and the I/O worker alone over pseudo-terminals at
// several received byte rates.
//
// usage: bench_idle [--seconds N] [--plixa PATH] [--sim PATH] [--worker-only]

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/instrument_state.h"
#include "bench/support/raw_pty.h"
#include "comm/io_worker.h"
#include "comm/serial_port.h"

namespace {

using Clock = std::chrono::steady_clock;
using plixa::bench::openRawPtyMaster;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

int measureSeconds = 60;
constexpr auto settleTime = 3s;        // after the Test window is shown, before measuring
constexpr int caretBlinkSeconds = 10;  // how long the program's caret blinks after an input

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// CPU time of one task (a thread, or the process's main thread) in nanoseconds: the scheduler's
// own account, finer than the clock ticks of /proc/PID/stat.
double taskCpuNs(const fs::path& task) {
    std::ifstream in(task / "schedstat");
    double ns = -1;
    if (in >> ns) {
        return ns;
    }
    // Without scheduler statistics: user + system ticks.
    const std::string stat = readFile(task / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; rest >> field && i <= 15; ++i) {
        if (i == 14 || i == 15) {
            ticks += std::stod(field);
        }
    }
    return ticks * 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Sample {
    std::map<std::string, double> threads;  // "tid name" -> ns
    double totalNs = 0;
};

Sample sampleProcess(pid_t pid) {
    Sample s;
    const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator(tasks, ignored)) {
        std::string name = readFile(task.path() / "comm");
        if (!name.empty() && name.back() == '\n') {
            name.pop_back();
        }
        const double ns = taskCpuNs(task.path());
        if (ns >= 0) {
            s.threads[task.path().filename().string() + " " + name] = ns;
            s.totalNs += ns;
        }
    }
    return s;
}

struct Measured {
    bool ok = false;
    double percent = 0;  // of one core
    std::vector<std::pair<std::string, double>> threads;
};

double percentOf(double ns, double wallNs) {
    return wallNs > 0 ? ns * 100.0 / wallNs : 0;
}

Measured difference(const Sample& before, const Sample& after, double wallNs) {
    Measured m;
    m.ok = !after.threads.empty();
    m.percent = percentOf(after.totalNs - before.totalNs, wallNs);
    for (const auto& [name, ns] : after.threads) {
        const auto was = before.threads.find(name);
        m.threads.emplace_back(
            name, percentOf(ns - (was == before.threads.end() ? 0 : was->second), wallNs));
    }
    std::sort(m.threads.begin(), m.threads.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    return m;
}

// CPU of each of `pids` over the same measuring time.
std::vector<Measured> measureTogether(const std::vector<pid_t>& pids,
                                      std::chrono::seconds seconds) {
    std::vector<Sample> before;
    for (const pid_t pid : pids) {
        before.push_back(pid > 0 ? sampleProcess(pid) : Sample{});
    }
    const auto start = Clock::now();
    std::this_thread::sleep_for(seconds);
    std::vector<Sample> after;
    for (const pid_t pid : pids) {
        after.push_back(pid > 0 ? sampleProcess(pid) : Sample{});
    }
    const double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    std::vector<Measured> out;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        out.push_back(difference(before[i], after[i], wallNs));
    }
    return out;
}

Measured measure(pid_t pid) {
    return measureTogether({pid}, std::chrono::seconds(measureSeconds)).front();
}

pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            const fs::path& folder, int stderrFd) {
    const pid_t child = fork();
    if (child == 0) {
        if (stderrFd >= 0) {
            dup2(stderrFd, STDERR_FILENO);
        }
        const int devNull = ::open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        if (stderrFd < 0) {
            dup2(devNull, STDERR_FILENO);
        }
        if (!folder.empty() && chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        for (const auto& [key, value] : env) {
            if (value.empty()) {
                unsetenv(key.c_str());
            } else {
                setenv(key.c_str(), value.c_str(), 1);
            }
        }
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

void end(pid_t pid) {
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return;
        }
        std::this_thread::sleep_for(100ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

// An X server of our own, or -1 when Xvfb is not there.
pid_t startXvfb(std::string& display) {
    if (system("command -v Xvfb >/dev/null 2>&1") != 0) {
        return -1;
    }
    for (int n = 90 + static_cast<int>(getpid() % 100); n < 400; ++n) {
        if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
            fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
            continue;
        }
        display = ":" + std::to_string(n);
        const pid_t server =
            spawn({"/usr/bin/Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                  {}, {}, -1);
        for (int i = 0; i < 100; ++i) {
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
                std::this_thread::sleep_for(200ms);
                return server;
            }
            std::this_thread::sleep_for(50ms);
        }
        end(server);
        return -1;
    }
    return -1;
}

// The floor: wakes on the worker's schedule (an absolute 50 ms grid, the same timer slack) and
// does nothing else. Runs until it is ended.
[[noreturn]] void runFloor() {
    prctl(PR_SET_TIMERSLACK, 200'000UL, 0, 0, 0);
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    for (;;) {
        at.tv_nsec += 50'000'000;
        if (at.tv_nsec >= 1'000'000'000) {
            at.tv_nsec -= 1'000'000'000;
            ++at.tv_sec;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    }
}

pid_t startFloor() {
    return spawn({fs::read_symlink("/proc/self/exe").string(), "--floor"}, {}, {}, -1);
}

// The first line a shell command prints, run against `display`.
std::string firstLine(const std::string& display, const std::string& command) {
    const std::string full = "DISPLAY=" + display + " " + command + " 2>/dev/null";
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    char buffer[256] = "";
    const bool got = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    pclose(pipe);
    std::string line = got ? buffer : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

// A window manager on `display`, so that focus moves as on a desktop; -1 when none is installed.
pid_t startWindowManager(const std::string& display) {
    if (system("command -v openbox >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") != 0) {
        return -1;
    }
    const pid_t wm = spawn({"/usr/bin/openbox"}, {{"DISPLAY", display}}, {}, -1);
    for (int i = 0; i < 100; ++i) {
        if (!firstLine(display, "xprop -root _NET_SUPPORTING_WM_CHECK | grep -o 0x").empty()) {
            std::this_thread::sleep_for(200ms);
            return wm;
        }
        std::this_thread::sleep_for(50ms);
    }
    end(wm);
    return -1;
}

std::string activeWindowName(const std::string& display) {
    return firstLine(display, "xdotool getactivewindow getwindowname");
}

// Gives the focus to the visible window called `name`; true when it has it.
bool focusWindow(const std::string& display, const std::string& name) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::string id =
            firstLine(display, "xdotool search --onlyvisible --name '^" + name + "$'");
        if (!id.empty()) {
            firstLine(display, "xdotool windowactivate --sync " + id);
            if (activeWindowName(display) == name) {
                return true;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

struct ProgramRun {
    pid_t pid = -1;
    int stderrFd = -1;
};

// Starts plixa and waits until it says the Test window is shown.
ProgramRun startPlixa(const std::string& plixa, const std::vector<std::string>& extraArgs,
                      std::map<std::string, std::string> env, const fs::path& folder) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    env["PLIXA_STARTUP_MARKER"].assign(1, '1');  // GCC 12 -O3 misreads the plain assignment
    std::vector<std::string> args{plixa};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    ProgramRun run;
    run.pid = spawn(args, env, folder, fds[1]);
    close(fds[1]);
    run.stderrFd = fds[0];
    fcntl(run.stderrFd, F_SETFL, O_NONBLOCK);
    std::string seen;
    const auto deadline = Clock::now() + 30s;
    char buffer[512];
    while (Clock::now() < deadline) {
        const ssize_t got = read(run.stderrFd, buffer, sizeof buffer);
        if (got > 0) {
            seen.append(buffer, static_cast<std::size_t>(got));
            if (seen.find("plixa: test window shown") != std::string::npos) {
                return run;
            }
        } else if (got == 0) {
            break;
        } else {
            std::this_thread::sleep_for(20ms);
        }
    }
    std::fprintf(stderr, "bench_idle: the Test window never showed; the program said:\n%s\n",
                 seen.c_str());
    end(run.pid);
    close(run.stderrFd);
    return {};
}

void stopPlixa(ProgramRun& run) {
    end(run.pid);
    if (run.stderrFd >= 0) {
        close(run.stderrFd);
    }
}

void printFigure(const char* what, double percent, double bound) {
    std::printf("  %-44s %7.3f %% of a core   bound %5.2f %%   ratio %5.2f\n", what, percent, bound,
                percent / bound);
}

void printThreads(const Measured& m) {
    for (const auto& [name, percent] : m.threads) {
        if (percent >= 0.001) {
            std::printf("      thread %-28s %7.3f %%\n", name.c_str(), percent);
        }
    }
}

// --- the worker alone -------------------------------------------------------------------------

class QuietUi final : public plixa::UiBridge {
  public:
    void postUser(plixa::WindowHandle, int, std::intptr_t) override {}
    void postCommand(plixa::WindowHandle, int) override {}
    std::intptr_t sendUser(plixa::WindowHandle, int, std::intptr_t) override { return 0; }
    int sendControl(plixa::WindowHandle, int, plixa::ControlRequest, int) override { return 0; }
    plixa::MessageAnswer messageBox(plixa::WindowHandle, std::string_view, std::string_view,
                                    plixa::MessageButtons) override {
        return plixa::MessageAnswer::ok;
    }
    plixa::FileDialogResult fileDialog(const plixa::FileDialogRequest&) override { return {}; }
};

// The instrument side of a pseudo-terminal that sends text lines at a steady byte rate.
class Talker {
  public:
    Talker() { fd_ = openRawPtyMaster(slave_); }
    ~Talker() {
        stop();
        close(fd_);
    }
    const std::string& slavePath() const { return slave_; }

    void start(int bytesPerSecond) {
        stop();
        done_ = false;
        thread_ = std::thread([this, bytesPerSecond] {
            const std::string text = "12.3456 ul 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n";
            std::size_t at = 0;
            double owed = 0;
            auto next = Clock::now();
            char drain[256];
            while (!done_.load()) {
                next += 10ms;
                std::this_thread::sleep_until(next);
                while (read(fd_, drain, sizeof drain) > 0) {
                }
                owed += bytesPerSecond / 100.0;
                std::string chunk;
                for (; owed >= 1.0; owed -= 1.0) {
                    chunk.push_back(text[at]);
                    at = (at + 1) % text.size();
                }
                // A full pty buffer drops the chunk: the rate is only a load, not a record.
                if (!chunk.empty() && write(fd_, chunk.data(), chunk.size()) < 0 &&
                    errno != EAGAIN) {
                    std::perror("talker write");
                }
            }
        });
    }
    void stop() {
        done_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    int fd_ = -1;
    std::string slave_;
    std::thread thread_;
    std::atomic<bool> done_{true};
};

// The worker thread's CPU, found by its name.
double workerCpuNs() {
    const Sample s = sampleProcess(getpid());
    for (const auto& [name, ns] : s.threads) {
        if (name.size() > 9 && name.compare(name.size() - 9, 9, " plixa-io") == 0) {
            return ns;
        }
    }
    return -1;
}

void workerAtRates(int seconds) {
    char dirTemplate[] = "/tmp/plixa-bench-idle-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (dir == nullptr) {
        return;
    }
    setenv("PLIXA_PORT_DIR", dir, 1);
    Talker pump;
    Talker valve;
    fs::create_symlink(pump.slavePath(), fs::path(dir) / "COM1");
    fs::create_symlink(valve.slavePath(), fs::path(dir) / "COM2");
    using namespace plixa;
    PortHandle pumpPort = openPort(0, 6);
    PortHandle valvePort = openPort(1, 6);
    if (pumpPort == nullptr || valvePort == nullptr) {
        std::fprintf(stderr, "bench_idle: could not open the pseudo-terminals as ports\n");
        return;
    }
    instrumentState.pumpPort.handle.store(pumpPort);
    instrumentState.valvePort.handle.store(valvePort);
    QuietUi quiet;
    installUiBridge(&quiet);
    windowRegistry.mainWindow.store(1);
    windowRegistry.testWindow.store(2);  // refreshed every cycle, as in the program
    IoWorker worker;
    worker.start();
    std::this_thread::sleep_for(300ms);

    std::printf(
        "the I/O worker alone (pseudo-terminals, both ports open, Test window refreshed)\n");
    double idleMsPerSecond = 0;
    for (const int rate : {0, 120, 960, 9600}) {
        pump.start(rate);
        std::this_thread::sleep_for(500ms);
        const double before = workerCpuNs();
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double used = workerCpuNs() - before;
        const double wallNs =
            std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        const double perSecondMs = used / wallNs * 1000.0;
        std::printf("  %5d received bytes/s   %7.3f %% of a core   %6.3f ms CPU per second", rate,
                    percentOf(used, wallNs), perSecondMs);
        if (rate == 0) {
            idleMsPerSecond = perSecondMs;
        } else {
            std::printf("   (%.2f us per byte above idle)",
                        (perSecondMs - idleMsPerSecond) * 1000.0 / rate);
        }
        std::printf("\n");
        pump.stop();
    }
    worker.stop();
    instrumentState.pumpPort.handle.store(nullptr);
    instrumentState.valvePort.handle.store(nullptr);
    closePort(pumpPort);
    closePort(valvePort);
    installUiBridge(nullptr);
    windowRegistry.mainWindow.store(noWindow);
    windowRegistry.testWindow.store(noWindow);
    fs::remove_all(dir);
}

std::string besideSelf(const char* name) {
    // bench_idle sits in build/<kind>/bench, the programs in build/<kind>.
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / name).string();
}

}  // namespace

int main(int argc, char** argv) {
    std::string plixa = besideSelf("plixa");
    std::string sim = besideSelf("plixa-sim");
    bool workerOnly = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--floor") {
            runFloor();
        }
        if (option == "--worker-only") {
            workerOnly = true;
            --i;
        } else if (i + 1 >= argc) {
            std::fprintf(stderr, "bench_idle: %s wants a value\n", option.c_str());
            return 2;
        } else if (option == "--seconds") {
            measureSeconds = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--plixa") {
            plixa = argv[i + 1];
        } else if (option == "--sim") {
            sim = argv[i + 1];
        } else {
            std::fprintf(stderr,
                         "usage: bench_idle [--seconds N] [--plixa PATH] [--sim PATH] "
                         "[--worker-only]\n");
            return 2;
        }
    }
    for (const std::string& program : {plixa, sim}) {
        if (access(program.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "bench_idle: %s is not there; build it first\n", program.c_str());
            return 1;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
    if (workerOnly) {
        workerAtRates(measureSeconds);
        return 0;
    }

    char pattern[] = "/tmp/plixa-bench-idle-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return 1;
    }
    const fs::path scratch = pattern;
    const fs::path ports = scratch / "ports";
    const fs::path bench = scratch / "bench";
    fs::create_directories(ports);
    fs::create_directories(bench);
    {
        // Both instruments on the simulator's ports, as a configured bench would be.
        std::ofstream setup(bench / "setup.txt", std::ios::binary);
        setup << "com_pump=0\r\ncom_valve=1\r\ngearbox=0\r\npump=1\r\n";
    }
    const std::string portDir = ports.string();

    std::printf("idle cost, %d s per figure (CPU from /proc/PID/task/*/schedstat)\n\n",
                measureSeconds);

    // plixa-sim alone.
    {
        const pid_t simPid = spawn({sim, "--port-dir", portDir}, {}, {}, -1);
        std::this_thread::sleep_for(1s);
        const Measured m = measure(simPid);
        std::printf("plixa-sim alone, idle\n");
        printFigure("whole process", m.percent, 0.05);
        printThreads(m);
        end(simPid);
        std::printf("\n");
    }

    std::string display;
    const pid_t xvfb = startXvfb(display);
    const pid_t wm = xvfb > 0 ? startWindowManager(display) : -1;
    // Another program's window, to take the focus away from PLIXA.
    const std::string otherTitle = "plixa-bench-elsewhere";
    const pid_t other = wm > 0 ? spawn({"/usr/bin/xmessage", "-title", otherTitle, "-geometry",
                                        "200x50+900+900", otherTitle},
                                       {{"DISPLAY", display}}, {}, -1)
                               : -1;
    enum class Screen { offscreen, desktop };
    enum class Focus { asLeft, test, elsewhere };
    struct Config {
        const char* title;
        bool simulate;
        Screen screen;
        Focus focus;
        double goal;  // at most this many times the floor; 0 for none
    };
    const Config configs[] = {
        {"two external ports (plixa-sim), offscreen", false, Screen::offscreen, Focus::asLeft, 0},
        {"two external ports (plixa-sim), Xvfb, Test window focused", false, Screen::desktop,
         Focus::test, 2.0},
        {"two external ports (plixa-sim), Xvfb, another window focused", false, Screen::desktop,
         Focus::elsewhere, 1.5},
        {"--simulate, offscreen", true, Screen::offscreen, Focus::asLeft, 0},
        {"--simulate, Xvfb, Test window focused", true, Screen::desktop, Focus::test, 2.0},
        {"--simulate, Xvfb, another window focused", true, Screen::desktop, Focus::elsewhere, 1.5},
    };
    std::printf(
        "plixa with the Test window open and both ports open, beside the floor: a bare\n"
        "process that wakes every 50 ms as the worker does, measured at the same time\n\n");
    for (const Config& c : configs) {
        if (c.screen == Screen::desktop && wm < 0) {
            std::printf("%s: skipped, no Xvfb, openbox or xdotool\n\n", c.title);
            continue;
        }
        std::map<std::string, std::string> env;
        env["PLIXA_PORT_DIR"] = portDir;
        if (c.screen == Screen::desktop) {
            env["DISPLAY"] = display;
            env["QT_QPA_PLATFORM"] = "xcb";
        } else {
            env["QT_QPA_PLATFORM"] = "offscreen";
        }
        pid_t simPid = -1;
        if (!c.simulate) {
            simPid = spawn({sim, "--port-dir", portDir}, {}, {}, -1);
            std::this_thread::sleep_for(500ms);
        }
        ProgramRun run = startPlixa(
            plixa, c.simulate ? std::vector<std::string>{"--simulate"} : std::vector<std::string>{},
            env, bench);
        if (run.pid <= 0) {
            end(simPid);
            continue;
        }
        bool focused = true;
        if (c.focus == Focus::test) {
            focused = focusWindow(display, "Test");
        } else if (c.focus == Focus::elsewhere) {
            focused = other > 0 && focusWindow(display, otherTitle);
        }
        const auto focusedAt = Clock::now();
        // Measures beside a fresh floor for `seconds` and prints the figures under `title`.
        auto report = [&](const std::string& title, std::chrono::seconds seconds, double goal) {
            const std::string active =
                c.screen == Screen::desktop ? activeWindowName(display) : std::string();
            const pid_t floor = startFloor();
            std::this_thread::sleep_for(500ms);
            const std::vector<Measured> m =
                measureTogether({run.pid, floor, c.screen == Screen::desktop ? xvfb : -1}, seconds);
            end(floor);
            const double ratio = m[1].percent > 0 ? m[0].percent / m[1].percent : 0;
            std::printf("%s\n", title.c_str());
            std::printf("  %-28s %7.3f %% of a core\n", "whole program", m[0].percent);
            std::printf("  %-28s %7.3f %% of a core\n", "floor beside it", m[1].percent);
            if (goal > 0) {
                std::printf("  %-28s %7.2f x the floor   goal at most %.1f x   %s\n", "ratio",
                            ratio, goal, ratio <= goal ? "met" : "NOT MET");
            } else {
                std::printf("  %-28s %7.2f x the floor\n", "ratio", ratio);
            }
            if (!focused) {
                std::printf("  the focus could not be moved as asked\n");
            }
            if (!active.empty()) {
                std::printf("  %-28s %s\n", "active window", active.c_str());
            }
            if (c.screen == Screen::desktop) {
                std::printf("  %-28s %7.3f %% of a core\n", "the X server beside it", m[2].percent);
            }
            printThreads(m[0]);
            std::printf("\n");
        };
        if (c.focus == Focus::test) {
            // The focus change was the last input: the caret blinks for the desktop's timeout
            // after it, then stays shown. Both phases, each beside its own floor.
            const auto blinking =
                std::chrono::seconds(std::min<int>(measureSeconds, caretBlinkSeconds - 3));
            report(std::string(c.title) + ", caret blinking (within " +
                       std::to_string(caretBlinkSeconds) + " s of the last input)",
                   blinking, 0);
            std::this_thread::sleep_until(focusedAt + std::chrono::seconds(caretBlinkSeconds) + 1s);
            report(std::string(c.title) + ", caret steady (" + std::to_string(caretBlinkSeconds) +
                       " s after the last input)",
                   std::chrono::seconds(measureSeconds), c.goal);
        } else {
            std::this_thread::sleep_for(settleTime);
            report(c.title, std::chrono::seconds(measureSeconds), c.goal);
        }
        stopPlixa(run);
        end(simPid);
    }
    end(other);
    end(wm);
    end(xvfb);
    std::error_code ignored;
    fs::remove_all(scratch, ignored);

    workerAtRates(std::min(measureSeconds, 10));
    return 0;
}
