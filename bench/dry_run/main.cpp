// How much faster than the bench a dry run predicts: a 99-row method of over an hour of bench
// time, predicted a few times; prints bench time, compute time and their ratio.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/dry_run.h"
#include "cli/timeline_svg.h"

namespace {

// Rows that take turns: moves of a few seconds to a minute, valve moves, waits, an event row.
std::string hourMethod() {
    std::string bytes = ";...R7 pump method file...Do not edit!...\r\n";
    for (int row = 0; row < 99; ++row) {
        char line[96];
        switch (row % 6) {
            case 0:
                std::snprintf(line, sizeof line, "Aspirate|%d.0000|120.00|30|false", 40 + row);
                break;
            case 1:
                std::snprintf(line, sizeof line, "Multi Valve|%d|Short|5|false", row % 16 + 1);
                break;
            case 2:
                std::snprintf(line, sizeof line, "Dispense|%d.0000|60.00|45|false", 20 + row / 2);
                break;
            case 3:
                std::snprintf(line, sizeof line, "Wash|20.0000|240.00|10|%s",
                              row % 18 == 3 ? "true" : "false");
                break;
            case 4:
                std::snprintf(line, sizeof line, "Multi Valve|%d|CW|2|false", (row * 5) % 16 + 1);
                break;
            default:
                std::snprintf(line, sizeof line, "Dispense|%d.0000|90.00|20|false", 10 + row / 3);
                break;
        }
        bytes += std::string(line) + "\r\n";
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "plixa-bench-dry-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const std::filesystem::path method = dir / "hour.pmf";
    std::ofstream(method, std::ios::binary) << hourMethod();

    plixa::DryRunOptions options;
    options.method = method.string();
    options.folder = dir.string();
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    double best = 1e300;
    plixa::DryRunResult result;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        result = plixa::dryRun(options);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, took);
    }
    std::filesystem::remove_all(dir);
    if (result.exitCode != 0) {
        std::fprintf(stderr, "dry run failed (%d)\n", result.exitCode);
        return 1;
    }
    std::printf("rows:          %d (%zu steps, %zu event rows)\n", result.rows, result.steps.size(),
                result.events.size());
    std::printf("bench time:    %.1f s (%s)\n", result.durationS,
                plixa::formatElapsed(result.durationS).c_str());
    std::printf("worker cycles: %llu\n", static_cast<unsigned long long>(result.cycles));
    std::printf("compute time:  %.3f s (best of %d)\n", best, rounds);
    std::printf("ratio:         %.0f bench seconds per compute second\n", result.durationS / best);
    if (argc > 2)
        std::ofstream(argv[2], std::ios::binary) << plixa::timelineSvg(result.timeline);
    return 0;
}
