#include "comm/traffic_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>

namespace plixa {
namespace {

TEST(TrafficLogTest, ControlCharactersAreEscaped) {
    struct Case {
        std::string bytes;
        std::string shown;
    };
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
