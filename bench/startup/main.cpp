// Start-up benchmark: launches `plixa --simulate` several times in a scratch folder and measures
// the time from process start to the Test window shown, and the resident memory of the idle
// program with the Test window open. Without a display it uses Qt's offscreen platform.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int runs = 7;
constexpr double targetStartupMs = 300.0;
constexpr double targetResidentMb = 40.0;

std::string programPath(const char* given) {
    if (given)
        return given;
    // bench_startup sits in build/<kind>/bench, the program in build/<kind>.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "plixa")
        .string();
}

long residentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

struct Run {
    bool ok = false;
    double startupMs = 0;
    double residentMb = 0;
};

Run runOnce(const std::string& program, const std::filesystem::path& folder) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        setenv("PLIXA_STARTUP_MARKER", "1", 1);
        execl(program.c_str(), program.c_str(), "--simulate", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    Run result;
    std::string seen;
    char buffer[512];
    while (true) {
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        seen.append(buffer, static_cast<std::size_t>(got));
        if (seen.find("plixa: test window shown") != std::string::npos) {
            result.startupMs = std::chrono::duration<double, std::milli>(
                                   std::chrono::steady_clock::now() - started)
                                   .count();
            result.ok = true;
            break;
        }
    }
    if (result.ok) {
        // Idle with the Test window open: the worker polls, the window repaints its lamps.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        result.residentMb = static_cast<double>(residentKb(child)) / 1024.0;
    } else {
        std::fprintf(stderr, "bench_startup: no marker; the program said:\n%s\n", seen.c_str());
    }
    kill(child, SIGTERM);
    // Keep reading so that the program never blocks on a full pipe while it ends.
    while (read(pipeFds[0], buffer, sizeof buffer) > 0) {
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = programPath(argc > 1 ? argv[1] : nullptr);
    if (access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_startup: %s is not there; build the plixa target first\n",
                     program.c_str());
        return 1;
    }
    const char* display = std::getenv("DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!(display && *display) && !(platform && *platform))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char pattern[] = "/tmp/plixa-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    const std::filesystem::path folder = pattern;

    std::vector<double> startup;
    std::vector<double> resident;
    for (int i = 0; i < runs; ++i) {
        const Run run = runOnce(program, folder);
        if (!run.ok)
            return 1;
        startup.push_back(run.startupMs);
        resident.push_back(run.residentMb);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    std::sort(startup.begin(), startup.end());
    std::sort(resident.begin(), resident.end());
    const char* where =
        platform && *platform ? platform : (display && *display ? "X display" : "offscreen");
    std::printf("plixa --simulate, %d runs, %s\n", runs, where);
    std::printf("start to Test window shown: median %6.1f ms, worst %6.1f ms   (target %.0f ms)\n",
                startup[startup.size() / 2], startup.back(), targetStartupMs);
    std::printf("resident memory, idle:      median %6.1f MB, worst %6.1f MB   (target %.0f MB)\n",
                resident[resident.size() / 2], resident.back(), targetResidentMb);
    return 0;
}
