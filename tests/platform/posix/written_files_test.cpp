// Every file the program writes (setup.txt, a method, the traffic log, the plot) meets a name that
// is not a regular file: each refuses it with its sentence, leaves it as it was and never waits.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "cli/timeline_svg.h"
#include "comm/traffic_log.h"
#include "method/method_file.h"
#include "platform/file_io.h"
#include "tests/support/shared_state.h"

namespace plixa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t nobody = 65534;

// What a name is, as far as a write could change it.
struct Seen {
    mode_t type = 0;
    dev_t rdev = 0;
    ino_t inode = 0;
    std::string linkTarget;
    bool operator==(const Seen&) const = default;
};

Seen look(const fs::path& path) {
    struct stat info {};
    Seen seen;
    if (::lstat(path.c_str(), &info) != 0)
        return seen;
    seen.type = info.st_mode & S_IFMT;
    seen.rdev = info.st_rdev;
    seen.inode = info.st_ino;
    if (S_ISLNK(info.st_mode))
        seen.linkTarget = fs::read_symlink(path).string();
    return seen;
}

void put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readVictim(const fs::path& store) {
    std::ifstream in(store / "victim", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One of the program's writers, aimed at a folder and the name it writes there; the reason it
// gave, empty when it wrote.
struct Writer {
    const char* what;
    const char* name;
    std::function<std::string(const fs::path& folder)> write;
};

std::string saveSetup(const fs::path& folder) {
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    loadSettings();
    std::string failure;
    saveSettings(&failure);
    fs::current_path(before);
    return failure;
}

const std::vector<Writer>& writers() {
    static const std::vector<Writer> all{
        {"setup.txt", "setup.txt", saveSetup},
        {"method", "m.pmf",
         [](const fs::path& folder) {
             std::string reason;
             return saveMethodFile((folder / "m.pmf").string(), 0, &reason) ? std::string()
                                                                            : reason;
         }},
        {"traffic log", "traffic.log",
         [](const fs::path& folder) {
             TrafficLog log;
             std::string error;
             return log.open((folder / "traffic.log").string(), error) ? std::string() : error;
         }},
        {"plot", "t.svg",
         [](const fs::path& folder) {
             std::string reason;
             return writeTimelineSvg(Timeline{}, (folder / "t.svg").string(), reason)
                        ? std::string()
                        : reason;
         }},
    };
    return all;
}

class WrittenFilesTest : public testing::SharedStateTest {
  protected:
    void SetUp() override {
        SharedStateTest::SetUp();
        char pattern[] = "/tmp/plixa-written-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ::chmod(dir_.c_str(), 0755);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        SharedStateTest::TearDown();
    }

    // Runs the write; one that waits (a FIFO opened for writing with no reader) is released by
    // a reader so that the test ends and says so.
    std::string boundedWrite(const Writer& writer, const fs::path& folder,
                             const std::vector<fs::path>& fifos) {
        std::packaged_task<std::string()> task([&] { return writer.write(folder); });
        std::future<std::string> result = task.get_future();
        std::thread thread(std::move(task));
        if (result.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "the write waited on a FIFO";
            for (const fs::path& fifo : fifos) {
                const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
                result.wait_for(1s);
                if (reader >= 0)
                    ::close(reader);
            }
        }
        thread.join();
        return result.get();
    }

    fs::path dir_;
};

TEST_F(WrittenFilesTest, NamesThatAreNoRegularFileAreRefusedAndLeftAlone) {
    const bool root = ::geteuid() == 0;
    struct Target {
        const char* what;
        const char* reason;
        bool needsRoot;
        // Makes the target at `name` in `folder`; extra files it needs go in `store`.
        std::function<void(const fs::path& name, const fs::path& store)> make;
    };
    const auto device = [](const fs::path& at) {
        // The numbers of /dev/full: writing it fails, replacing it would hide the device.
        ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << at;
    };
    const auto fifo = [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0) << at; };
    const std::vector<Target> targets{
        {"character device", notRegularFileReason, true,
         [&](const fs::path& name, const fs::path&) { device(name); }},
        {"FIFO", notRegularFileReason, false,
         [&](const fs::path& name, const fs::path&) { fifo(name); }},
        {"link to a device", notRegularFileReason, false,
         [&](const fs::path& name, const fs::path& store) {
             if (::geteuid() == 0)
                 device(store / "device");
             fs::create_symlink(::geteuid() == 0 ? store / "device" : fs::path("/dev/null"), name);
         }},
        {"link to a FIFO", notRegularFileReason, false,
         [&](const fs::path& name, const fs::path& store) {
             fifo(store / "fifo");
             fs::create_symlink(store / "fifo", name);
         }},
        {"directory", notRegularFileReason, false,
         [](const fs::path& name, const fs::path&) { fs::create_directory(name); }},
        {"another user's link in a sticky folder", linkNotFollowedReason, true,
         [&](const fs::path& name, const fs::path& store) {
             ::chmod(name.parent_path().c_str(), 01777);
             put(store / "victim", "keep");
             fs::create_symlink(store / "victim", name);
             ASSERT_EQ(::lchown(name.c_str(), nobody, nobody), 0);
         }},
    };
    for (const Target& target : targets) {
        for (const Writer& writer : writers()) {
            SCOPED_TRACE(std::string(writer.what) + " onto a " + target.what);
            if (target.needsRoot && !root) {
                std::cout << "not root: skipped " << writer.what << " onto a " << target.what
                          << "\n";
                continue;
            }
            const fs::path folder = dir_ / "folder";
            const fs::path store = dir_ / "store";
            fs::create_directory(folder);
            fs::create_directory(store);
            const fs::path name = folder / writer.name;
            target.make(name, store);
            std::vector<fs::path> fifos;
            for (const fs::path& path : {name, store / "fifo"})
                if (fs::is_fifo(fs::symlink_status(path)))
                    fifos.push_back(path);
            const Seen before = look(name);
            const Seen behind = look(store / "device");
            const std::string victim = readVictim(store);

            const std::string reason = boundedWrite(writer, folder, fifos);
            EXPECT_NE(reason.find(target.reason), std::string::npos) << reason;
            EXPECT_EQ(look(name), before);
            EXPECT_EQ(look(store / "device"), behind);
            EXPECT_EQ(readVictim(store), victim);
            // Nothing else was left beside it (a temporary file, a replacement).
            std::size_t entries = 0;
            for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
                ++entries;
            EXPECT_EQ(entries, 1u);
            fs::remove_all(folder);
            fs::remove_all(store);
        }
    }
}

// A new file gets what the umask leaves of 0666; one that was there keeps its own bits.
TEST_F(WrittenFilesTest, NewFilesFollowTheUmaskAndOldOnesKeepTheirBits) {
    const mode_t previous = ::umask(027);
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.what);
        const fs::path folder = dir_ / "folder";
        fs::create_directory(folder);
        const fs::path name = folder / writer.name;
        EXPECT_EQ(writer.write(folder), "");
        EXPECT_EQ(fs::status(name).permissions(), static_cast<fs::perms>(0640));
        fs::permissions(name, static_cast<fs::perms>(0604));
        EXPECT_EQ(writer.write(folder), "");
        EXPECT_EQ(fs::status(name).permissions(), static_cast<fs::perms>(0604));
        fs::remove_all(folder);
    }
    ::umask(previous);
}

// A terminal is the one other thing the traffic log may go to: a log watched as it is written.
TEST_F(WrittenFilesTest, TheTrafficLogMayGoToATerminal) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    TrafficLog log;
    std::string error;
    ASSERT_TRUE(log.open(::ptsname(master), error)) << error;
    log.record(TrafficInstrument::pump, TrafficDirection::write, "SL=0\r");
    log.close();
    std::string seen;
    char buf[256];
    while (seen.find('\n') == std::string::npos) {
        pollfd ready{master, POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 30000), 1);  // a hang guard only
        const ssize_t n = ::read(master, buf, sizeof buf);
        ASSERT_GT(n, 0);
        seen.append(buf, static_cast<std::size_t>(n));
    }
    ::close(master);
    EXPECT_NE(seen.find(" pump  write SL=0\\r"), std::string::npos) << seen;
}

}  // namespace
}  // namespace plixa
