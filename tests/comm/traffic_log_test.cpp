#include "comm/traffic_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace plixa {
namespace {

TEST(TrafficLogTest, ControlCharactersAreEscaped) {
    struct Case {
        std::string bytes;
        std::string shown;
    };
    // The explicit length 3 keeps the embedded NUL; built from the bare literal, the string would
    // end after "a".
    const Case cases[] = {
        {"EM=0\r", "EM=0\\r"},
        {"\r\n>", "\\r\\n>"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x03\x1b\x7f\t", "\\x03\\x1b\\x7f\\t"},
        {"PR \"|\" \\", "PR \"|\" \\\\"},
        {"\xc3\xa9", "\\xc3\\xa9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escapeTraffic(c.bytes), c.shown);
    }
}

// A log that cannot keep up (here: "-", the standard error, on a pipe nobody reads) never holds
// the caller; what did not fit is counted and the log says so where it happened.
TEST(TrafficLogTest, FullBufferDropsCountsAndSaysSo) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int savedErr = ::dup(2);
    ASSERT_GE(savedErr, 0);
    ASSERT_EQ(::dup2(fds[1], 2), 2);
    ::close(fds[1]);
    TrafficLog log;
    std::string error;
    ASSERT_TRUE(log.open("-", error)) << error;

    constexpr int records = 20000;
    const std::string line(100, 'x');
    for (int i = 0; i < records; ++i) {
        log.record(TrafficInstrument::valve, TrafficDirection::write, line);
    }
    const std::uint64_t dropped = log.droppedTotal();
    EXPECT_GT(dropped, 0u);

    std::string text;
    std::thread reader([&] {
        char buffer[65536];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
    });
    log.record(TrafficInstrument::pump, TrafficDirection::note, "after the loss");
    log.close();
    ::dup2(savedErr, 2);  // the pipe's last writer goes: the reader sees its end
    ::close(savedErr);
    reader.join();
    ::close(fds[0]);

    std::istringstream lines(text);
    std::string entry;
    std::uint64_t written = 0;
    std::uint64_t reported = 0;
    bool sawLast = false;
    const std::string droppedNote = " log   note  ";
    while (std::getline(lines, entry)) {
        if (const std::size_t at = entry.find(droppedNote); at != std::string::npos) {
            EXPECT_NE(entry.find(" entries dropped"), std::string::npos) << entry;
            reported += std::stoull(entry.substr(at + droppedNote.size()));
            EXPECT_FALSE(sawLast);
        } else if (entry.find(" valve write " + line) != std::string::npos) {
            ++written;
        } else {
            EXPECT_NE(entry.find(" pump  note  after the loss"), std::string::npos) << entry;
            sawLast = true;
        }
    }
    // The last record may itself have met a full buffer; either way it is accounted for.
    EXPECT_EQ(reported, log.droppedTotal());
    EXPECT_EQ(written + (sawLast ? 1 : 0) + reported, static_cast<std::uint64_t>(records) + 1);
}

std::vector<std::string> fileLines(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class RotationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/plixa-traffic-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Records `count` numbered lines, few enough that none is dropped.
    static void recordNumbered(TrafficLog& log, int from, int count) {
        for (int i = from; i < from + count; ++i)
            log.record(TrafficInstrument::pump, TrafficDirection::write,
                       "VM=" + std::to_string(i) + "\r");
    }

    std::filesystem::path dir_;
};

// At the limit the file becomes FILE.1 (replacing the older one) and a new FILE says so first;
// together they hold the latest lines in order, each within the limit.
TEST_F(RotationTest, AtTheLimitTheFileMovesToDotOneAndANewOneSaysSo) {
    namespace fs = std::filesystem;
    const fs::path path = dir_ / "traffic.log";
    const fs::path older = dir_ / "traffic.log.1";
    std::ofstream(older) << "from an earlier run\n";
    std::ofstream(path) << std::string(3000, 'x') << "\n";  // over the limit already
    constexpr std::uint64_t limit = 2000;
    TrafficLog log;
    std::string error;
    ASSERT_TRUE(log.open(path.string(), error, limit)) << error;
    recordNumbered(log, 0, 300);
    log.close();

    const std::string note =
        " log   note  the log reached its size limit; the lines before are in " + older.string();
    std::vector<int> numbers;
    for (const fs::path& file : {older, path}) {
        EXPECT_LE(fs::file_size(file), limit) << file;
        const std::vector<std::string> lines = fileLines(file);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.front().find(note), std::string::npos) << lines.front();
        for (std::size_t k = 1; k < lines.size(); ++k) {
            const std::size_t at = lines[k].find(" pump  write VM=");
            ASSERT_NE(at, std::string::npos) << lines[k];
            numbers.push_back(std::stoi(lines[k].substr(at + 16)));
        }
    }
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), 299);
    for (std::size_t k = 1; k < numbers.size(); ++k)
        EXPECT_EQ(numbers[k], numbers[k - 1] + 1);
}

// A FILE.1 that is not a regular file is never replaced: the log ends at the limit instead of
// growing past it, and says so once.
TEST_F(RotationTest, ADotOneThatIsNoFileEndsTheLogAtTheLimit) {
    namespace fs = std::filesystem;
    const fs::path path = dir_ / "traffic.log";
    const fs::path older = dir_ / "traffic.log.1";
    fs::create_directory(older);
    constexpr std::uint64_t limit = 1000;
    TrafficLog log;
    std::string error;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(log.open(path.string(), error, limit)) << error;
    recordNumbered(log, 0, 200);
    log.close();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "plixa: the traffic log ends at its size limit: " + older.string() +
                        ": not a regular file\n");
    EXPECT_TRUE(fs::is_directory(older));
    EXPECT_LE(fs::file_size(path), limit);
    EXPECT_GT(fs::file_size(path), limit / 2);
}

TEST(TrafficLogTest, OffUntilOpenedAndAFolderIsRefused) {
    TrafficLog log;
    EXPECT_FALSE(log.isOpen());
    log.record(TrafficInstrument::pump, TrafficDirection::read, "ignored");
    std::string error;
    EXPECT_FALSE(log.open("/", error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(log.isOpen());
}

}  // namespace
}  // namespace plixa
