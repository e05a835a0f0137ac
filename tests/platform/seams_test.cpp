// The platform seams through their common interface: these run on Linux against the POSIX
// halves and under Wine against the Win32 halves.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/cycle_clock.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/pseudo_terminal.h"
#include "platform/serial/system_ports.h"
#include "platform/thread_name.h"

namespace plixa {
namespace {

std::string readAll(const std::string& path) {
    std::string bytes;
    const bool opened = readRegularFile(path, [&bytes](std::string_view chunk) {
        bytes.append(chunk);
        return true;
    });
    return opened ? bytes : std::string("<not opened>");
}

class FolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = makeTemporaryFolder("plixa-seams-");
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { removeTree(folder_); }
    std::string file(const std::string& name) const { return folder_ + "/" + name; }

    std::string folder_;
};

using FileReplacementTest = FolderTest;

TEST_F(FileReplacementTest, KeepsEveryByteAndReplacesWhole) {
    // CR LF, a lone LF, a lone CR, a NUL, a Ctrl+Z and bytes above 0x7F: nothing translated.
    static constexpr char raw[] = "Pump=1\r\nValve=2\r\n\nlone\rcr\0nul\x1a\xff\xfe end";
    const std::string first(raw, sizeof raw - 1);
    const std::string second("short\r\n");
    const std::string path = file("setup.txt");
    ASSERT_TRUE(replaceFile(path, first));
    EXPECT_EQ(readAll(path), first);
    ASSERT_TRUE(replaceFile(path, second));
    EXPECT_EQ(readAll(path), second);  // a shorter file leaves no tail of the longer one
}

TEST_F(FileReplacementTest, NonAsciiNamesRoundTrip) {
    for (const std::string name :
         {"Sp\xc3\xbclung.pmf", "\xce\xb1\xce\xb2.pmf", "caf\xc3\xa9 2.pmf"}) {
        const std::string bytes = "name " + name + "\r\n";
        ASSERT_TRUE(replaceFile(file(name), bytes)) << name;
        EXPECT_EQ(readAll(file(name)), bytes) << name;
    }
}

TEST_F(FileReplacementTest, AMissingFolderOrNameFails) {
    int error = 0;
    EXPECT_FALSE(replaceFile(file("missing-folder/setup.txt"), "x", &error));
    EXPECT_NE(error, 0);
    EXPECT_FALSE(replaceFile("", "x", &error));
}

TEST_F(FolderTest, AppendFileAddsBytesUnchanged) {
    const std::string path = file("traffic \xc3\xa4.log");
    for (const char* part : {"one\r\n", "two\n"}) {
        AppendedFile log;
        std::string reason;
        ASSERT_TRUE(openAppendFile(path, AppendTarget::file, log, reason)) << reason;
        std::fputs(part, log.file);
        std::fclose(log.file);
    }
    EXPECT_EQ(readAll(path), "one\r\ntwo\n");
}

TEST_F(FolderTest, ChangesIntoANonAsciiFolder) {
    const std::string before = currentFolder();
    const std::string inner = file("Sp\xc3\xbclung/tief");
    std::string reason;
    ASSERT_TRUE(makeFolders(inner, reason)) << reason;
    ASSERT_TRUE(changeFolder(inner, reason)) << reason;
    EXPECT_NE(currentFolder().find("Sp\xc3\xbclung"), std::string::npos) << currentFolder();
    ASSERT_TRUE(replaceFile("setup.txt", "here\r\n"));
    EXPECT_EQ(readAll(inner + "/setup.txt"), "here\r\n");
    ASSERT_TRUE(changeFolder(before, reason)) << reason;
    EXPECT_FALSE(changeFolder(file("nowhere"), reason));
    EXPECT_FALSE(reason.empty());
}

using InstanceLockTest = FolderTest;

TEST_F(InstanceLockTest, RefusesASecondHolderUntilTheFirstLetsGo) {
    const std::string path = file(".setup.txt.lock");
    InstanceLock first;
    ASSERT_EQ(first.acquire(path), InstanceLock::State::held) << first.reason();
    InstanceLock second;
    EXPECT_EQ(second.acquire(path), InstanceLock::State::busy);
    first.release();
    EXPECT_EQ(second.acquire(path), InstanceLock::State::held) << second.reason();
}

TEST_F(InstanceLockTest, AFolderThatIsMissingIsUnavailable) {
    InstanceLock lock;
    EXPECT_EQ(lock.acquire(file("missing/.setup.txt.lock")), InstanceLock::State::unavailable);
    EXPECT_FALSE(lock.reason().empty());
}

TEST(CycleClockTest, NeverWakesBeforeTheDeadlineAndKeepsTheGrid) {
    nameThisThread("plixa-clock-test-long-name");  // cut where the system wants it cut
    CycleClock clock;
    using Clock = CycleClock::Clock;
    const auto period = std::chrono::milliseconds(50);
    std::vector<double> periods;
    auto deadline = Clock::now() + period;
    auto last = Clock::now();
    for (int i = 0; i < 12; ++i) {
        clock.sleepUntil(deadline);
        const auto now = Clock::now();
        EXPECT_GE(now, deadline);
        periods.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        deadline += period;
    }
    clock.sleepUntil(Clock::now() - period);  // a deadline that has passed returns at once
    std::sort(periods.begin(), periods.end());
    // A figure to read, not to judge: a loaded machine stretches it.
    RecordProperty("median_period_ms", std::to_string(periods[periods.size() / 2]));
    std::printf("cycle period median %.3f ms (high resolution: %s)\n", periods[periods.size() / 2],
                clock.highResolution() ? "yes" : "no");
}

// A stop request's wake may come just before the wait starts, or from another thread while it
// waits without a limit: neither may be lost.
TEST(LineWaitTest, AWakeBeforeOrDuringTheWaitEndsIt) {
    LineWait wait;
    std::string error;
    ASSERT_TRUE(wait.ok(error)) << error;
    LineWait::Line none;
    none.ready = true;
    wait.wake();
    wait.wait(-1, &none, 1);
    EXPECT_FALSE(none.ready);  // a line without a handle is never ready
    std::thread waker([&wait] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        wait.wake();
    });
    wait.wait(-1, &none, 1);
    waker.join();
    wait.wait(1000, nullptr, 0);  // a time alone ends it too
}

TEST(SystemPortsTest, NamesAreInNumberOrderAndInRange) {
    const std::vector<std::string> names = systemSerialPorts();
    int previous = 0;
    for (const std::string& name : names) {
        ASSERT_EQ(name.rfind("COM", 0), 0u) << name;
        const int number = std::stoi(name.substr(3));
        EXPECT_GT(number, previous);
        EXPECT_LE(number, 50);
        previous = number;
    }
}

}  // namespace
}  // namespace plixa
