// Times the real worker thread over pseudo-terminals against peers that answer at once:
// cycle period on its fixed schedule, queue-to-wire latency over 1000 lines, the initialization
// stream and idle CPU use.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/instrument_state.h"
#include "bench/support/raw_pty.h"
#include "comm/io_worker.h"
#include "comm/line_queue.h"
#include "comm/serial_port.h"

namespace {

using Clock = std::chrono::steady_clock;
using plixa::bench::openRawPtyMaster;
using namespace plixa;

constexpr WindowHandle benchTestWindow = 1;
constexpr WindowHandle benchMainWindow = 2;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Records when each refresh post arrives: one per worker cycle.
class CycleClock final : public UiBridge {
  public:
    void postUser(WindowHandle window, int code, std::intptr_t) override {
        if (window == benchTestWindow && code == 1003) {
            std::lock_guard<std::mutex> guard(lock_);
            stamps_.push_back(Clock::now());
            if (!haveWorkerClock_) {
                haveWorkerClock_ = pthread_getcpuclockid(pthread_self(), &workerClock_) == 0;
            }
        }
    }
    void postCommand(WindowHandle, int) override {}
    std::intptr_t sendUser(WindowHandle, int, std::intptr_t) override { return 0; }
    int sendControl(WindowHandle, int, ControlRequest, int) override { return 0; }
    MessageAnswer messageBox(WindowHandle, std::string_view text, std::string_view,
                             MessageButtons) override {
        std::fprintf(stderr, "message box: %.*s\n", static_cast<int>(text.size()), text.data());
        return MessageAnswer::ok;
    }
    FileDialogResult fileDialog(const FileDialogRequest&) override { return {}; }

    std::vector<Clock::time_point> stamps() {
        std::lock_guard<std::mutex> guard(lock_);
        return stamps_;
    }
    // CPU time of the thread that posts the refreshes, the worker; -1 before its first cycle.
    double workerCpuMs() {
        std::lock_guard<std::mutex> guard(lock_);
        timespec t{};
        if (!haveWorkerClock_ || clock_gettime(workerClock_, &t) != 0) {
            return -1.0;
        }
        return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
    }

  private:
    std::mutex lock_;
    std::vector<Clock::time_point> stamps_;
    bool haveWorkerClock_ = false;
    clockid_t workerClock_{};
};

// The instrument side of a pseudo-terminal: notes when each CR arrives and, when asked to,
// answers every line at once the way the controller does.
class Peer {
  public:
    explicit Peer(bool answers) : answers_(answers) { fd_ = openRawPtyMaster(slave_); }
    ~Peer() {
        stop();
        ::close(fd_);
    }

    const std::string& slavePath() const { return slave_; }
    void start() {
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        done_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::size_t lineCount() {
        std::lock_guard<std::mutex> guard(lock_);
        return lineEnds_.size();
    }
    Clock::time_point lineEnd(std::size_t index) {
        std::lock_guard<std::mutex> guard(lock_);
        return lineEnds_[index];
    }

  private:
    void run() {
        while (!done_.load()) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || (p.revents & POLLIN) == 0) {
                continue;
            }
            char buffer[256];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\r') {
                    continue;
                }
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    lineEnds_.push_back(Clock::now());
                }
                // A lost answer would stall the worker's queue and spoil the figures: say so.
                if (answers_ && ::write(fd_, "\r\n>", 3) != 3) {
                    std::perror("peer answer");
                }
            }
        }
    }

    bool answers_;
    int fd_ = -1;
    std::string slave_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::mutex lock_;
    std::vector<Clock::time_point> lineEnds_;
};

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size()) + 0.999999);
    rank = std::clamp<std::size_t>(rank, 1, values.size());
    return values[rank - 1];
}

int baudIndexOf(std::int32_t baud) {
    for (int i = 0; i < baudRateCount; ++i) {
        if (baudRates[static_cast<std::size_t>(i)] == baud) {
            return i;
        }
    }
    return -1;
}

}  // namespace

int main() {
    char dirTemplate[] = "/tmp/plixa-bench-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (dir == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("PLIXA_PORT_DIR", dir, 1);

    Peer pumpPeer(true);
    Peer valvePeer(false);
    std::filesystem::create_symlink(pumpPeer.slavePath(), std::filesystem::path(dir) / "COM1");
    std::filesystem::create_symlink(valvePeer.slavePath(), std::filesystem::path(dir) / "COM2");

    const int baud = baudIndexOf(9600);
    PortHandle pump = openPort(0, baud);
    PortHandle valve = openPort(1, baud);
    if (pump == nullptr || valve == nullptr) {
        std::fprintf(stderr, "could not open the pseudo-terminals as ports\n");
        return 1;
    }
    instrumentState.pumpPort.handle.store(pump);
    instrumentState.valvePort.handle.store(valve);

    CycleClock clock;
    installUiBridge(&clock);
    windowRegistry.mainWindow.store(benchMainWindow);
    windowRegistry.testWindow.store(benchTestWindow);
    pumpPeer.start();
    valvePeer.start();

    IoWorker worker;
    worker.start();

    // Idle: both ports open, nothing queued.
    constexpr int idleSeconds = 10;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpuBefore = clock.workerCpuMs();
    const Clock::time_point idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double idleCpuMs = clock.workerCpuMs() - cpuBefore;
    const double idleWallMs = msBetween(idleStart, Clock::now());

    // Queue-to-wire: one line at a time, queued at scattered moments within the cycle.
    constexpr int latencySamples = 1000;
    std::vector<double> latencies;
    std::mt19937 scatter(12345);
    std::uniform_int_distribution<int> phaseUs(0, 50000);
    for (int i = 0; i < latencySamples; ++i) {
        const std::size_t before = pumpPeer.lineCount();
        const Clock::time_point queuedAt = Clock::now();
        enqueueLine("VM=1000", instrumentState.pumpPort.get());
        const Clock::time_point deadline = queuedAt + std::chrono::seconds(5);
        while (pumpPeer.lineCount() == before && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (pumpPeer.lineCount() == before) {
            std::fprintf(stderr, "line %d never arrived\n", i);
            return 1;
        }
        latencies.push_back(msBetween(queuedAt, pumpPeer.lineEnd(before)));
        std::this_thread::sleep_for(std::chrono::microseconds(phaseUs(scatter)));
    }

    // The initialization stream, start to end.
    const std::size_t linesBefore = pumpPeer.lineCount();
    const Clock::time_point initStart = Clock::now();
    instrumentState.initLine.store(0);
    instrumentState.initializing.store(1);
    while (instrumentState.initializing.load() != 0 &&
           Clock::now() < initStart + std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double initMs = msBetween(initStart, Clock::now());
    const std::size_t initLines = pumpPeer.lineCount() - linesBefore;

    worker.stop();
    // Periods over the whole run: idle, single lines and the stream.
    std::vector<double> periods;
    const std::vector<Clock::time_point> stamps = clock.stamps();
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        periods.push_back(msBetween(stamps[i - 1], stamps[i]));
    }
    instrumentState.pumpPort.handle.store(nullptr);
    instrumentState.valvePort.handle.store(nullptr);
    closePort(pump);
    closePort(valve);
    pumpPeer.stop();
    valvePeer.stop();
    installUiBridge(nullptr);
    std::filesystem::remove_all(dir);

    const double cycleMs = workerPeriodMs;
    // "VM=1000" and its CR at 9600 baud, 11 bits a byte (start, 8 data, 2 stop).
    const double wireMs = 8.0 * 11.0 * 1000.0 / 9600.0;
    std::size_t lateCycles = 0;
    for (double period : periods) {
        lateCycles += period > cycleMs * 1.5 ? 1 : 0;
    }
    const double latencyP99 = percentile(latencies, 0.99);
    std::printf("worker benchmark (pseudo-terminals, peer answers at once)\n");
    std::printf("%-34s %10s %10s %10s   %s\n", "", "median", "p99", "max", "bound");
    std::printf("%-34s %7.2f ms %7.2f ms %7.2f ms   %d ms fixed schedule (%zu cycles, %zu late)\n",
                "cycle period", percentile(periods, 0.5), percentile(periods, 0.99),
                percentile(periods, 1.0), workerPeriodMs, periods.size(), lateCycles);
    std::printf(
        "%-34s %7.2f ms %7.2f ms %7.2f ms   p99 <= %.0f ms + %.2f ms wire time: %s (%d lines)\n",
        "enqueueLine -> last byte at peer", percentile(latencies, 0.5), latencyP99,
        percentile(latencies, 1.0), cycleMs, wireMs,
        latencyP99 <= cycleMs + wireMs ? "met" : "NOT met", latencySamples);
    std::printf("%-34s %7.0f ms %10s   19 x 2 cycles, %.0f ms (%zu lines arrived)\n",
                "19-line initialization", initMs, "", 19 * 2 * cycleMs, initLines);
    std::printf("%-34s %7.1f ms %10s   per minute of idle (%.1f ms in %.1f s)\n",
                "worker CPU, both ports idle", idleCpuMs * 60000.0 / idleWallMs, "", idleCpuMs,
                idleWallMs / 1000.0);
    return initLines == 19 ? 0 : 1;
}
