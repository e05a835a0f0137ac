#include "comm/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app/instrument_state.h"
#include "platform/serial/port_map.h"
#include "platform/serial/serial_open.h"
#include "tests/support/pty_pair.h"
#include "tests/support/shared_state.h"

namespace plixa {
namespace {

using plixa::testing::PortMap;
using plixa::testing::PtyPair;
using namespace std::chrono_literals;

constexpr int baud9600 = 6;

// Closes what a test opened, whatever way the test ends.
struct OpenedPort {
    PortHandle handle;
    explicit OpenedPort(PortHandle h) : handle(h) {}
    ~OpenedPort() { closePort(handle); }
    OpenedPort(const OpenedPort&) = delete;
    OpenedPort& operator=(const OpenedPort&) = delete;
};

// The next read that is not "no byte yet", or none when the deadline passes.
ReadResult readWithin(PortHandle handle, std::uint8_t& out, std::chrono::milliseconds wait = 5s) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        ReadResult r = readPortByte(handle, out);
        if (r != ReadResult::none || std::chrono::steady_clock::now() > deadline) {
            return r;
        }
        std::this_thread::sleep_for(1ms);
    }
}

std::string readBytes(PortHandle handle, std::size_t count) {
    std::string got;
    std::uint8_t byte = 0;
    while (got.size() < count && readWithin(handle, byte) == ReadResult::byte) {
        got.push_back(static_cast<char>(byte));
    }
    return got;
}

class SerialPortTest : public plixa::testing::SharedStateTest {
  protected:
    void SetUp() override {
        SharedStateTest::SetUp();
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(map.link(portIndex, pty.slavePath()));
    }

    // Puts a link that stands for the /dev/pts/N name between COM5 and the terminal. A freed
    // pseudo-terminal's number goes to whichever test asks next, so a test that needs the old
    // name to lead nowhere removes this link instead of trusting the number to stay free.
    std::string linkThroughStandIn() {
        const std::string device = map.dir() + "/device";
        EXPECT_EQ(::symlink(pty.slavePath().c_str(), device.c_str()), 0);
        EXPECT_TRUE(map.link(portIndex, device));
        return device;
    }

    static constexpr int portIndex = 4;  // COM5
    PtyPair pty;
    PortMap map;
};

// Counts the opens of one file since the last call.
class OpenWatch {
  public:
    explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) {
            watch_ = inotify_add_watch(fd_, path.c_str(), IN_OPEN);
        }
    }
    ~OpenWatch() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    bool ok() const { return fd_ >= 0 && watch_ >= 0; }
    int opens() {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                return count;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                count += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

  private:
    int fd_;
    int watch_ = -1;
};

TEST_F(SerialPortTest, BadIndexesReturnNullWithoutTouchingTheDevice) {
    ASSERT_TRUE(map.link(49, pty.slavePath()));
    ASSERT_TRUE(map.link(0, pty.slavePath()));
    OpenWatch watch(pty.slavePath());
    if (!watch.ok()) {
        GTEST_SKIP() << "no inotify watch on the pseudo-terminal";
    }
    const std::pair<int, int> bad[] = {{50, baud9600}, {-1, baud9600}, {0, 15}, {0, -1}};
    for (auto [port, baud] : bad) {
        SCOPED_TRACE(::testing::Message() << "port " << port << " baud " << baud);
        EXPECT_EQ(openPort(port, baud), nullptr);
        EXPECT_EQ(watch.opens(), 0);
    }
    // The watch does see a real open, and nothing was left held or marked.
    OpenedPort port(openPort(0, baud9600));
    EXPECT_NE(port.handle, nullptr);
    EXPECT_GT(watch.opens(), 0);
}

TEST_F(SerialPortTest, OpenMakesTheInstrumentLineSettings) {
    // Start from a terminal set up the opposite way on every point that matters.
    termios t{};
    ASSERT_EQ(tcgetattr(pty.masterFd(), &t), 0);
    t.c_iflag |= IXON | IXOFF | IXANY | ICRNL;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    t.c_cflag |= CRTSCTS;
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CLOCAL | CREAD);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 5;
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    ASSERT_EQ(tcsetattr(pty.masterFd(), TCSANOW, &t), 0);

    OpenedPort port(openPort(portIndex, baud9600));
    ASSERT_NE(port.handle, nullptr);
    termios s{};
    ASSERT_EQ(tcgetattr(pty.masterFd(), &s), 0);
    EXPECT_EQ(cfgetospeed(&s), B9600);
    EXPECT_EQ(cfgetispeed(&s), B9600);
    EXPECT_EQ(s.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_NE(s.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(s.c_cflag & (PARENB | CRTSCTS), 0u);
    EXPECT_EQ(s.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(s.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(s.c_oflag & OPOST, 0u);
    EXPECT_EQ(s.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(s.c_cc[VMIN], 1);
    EXPECT_EQ(s.c_cc[VTIME], 0);

    // Bytes pass untranslated both ways.
    writePortByte(port.handle, '\r');
    writePortByte(port.handle, '\n');
    EXPECT_EQ(pty.receive(2), "\r\n");
    ASSERT_TRUE(pty.send("\r\n\x11\x13"));
    EXPECT_EQ(readBytes(port.handle, 4), "\r\n\x11\x13");
}

TEST_F(SerialPortTest, HeldPortCannotBeOpenedAgain) {
    ASSERT_TRUE(map.link(portIndex + 1, pty.slavePath()));  // a second name for the same device
    {
        OpenedPort first(openPort(portIndex, baud9600));
        ASSERT_NE(first.handle, nullptr);
        EXPECT_EQ(openPort(portIndex, baud9600), nullptr);
        EXPECT_EQ(openPort(portIndex + 1, baud9600), nullptr);
    }
    // Closing gives the device back, without leaving it marked exclusive for anyone else.
    int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    int exclusive = -1;
    EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    OpenedPort again(openPort(portIndex, baud9600));
    EXPECT_NE(again.handle, nullptr);
}

TEST_F(SerialPortTest, ProbeCountsHeldPortsAsUsable) {
    PtyPair valvePty;
    ASSERT_TRUE(valvePty.ok());
    ASSERT_TRUE(map.link(10, valvePty.slavePath()));
    ASSERT_TRUE(map.link(20, pty.slavePath()));            // the pump's device, another name
    ASSERT_TRUE(map.link(30, "/nonexistent/plixa-port"));  // a link to nothing
    ASSERT_TRUE(map.link(31, valvePty.slavePath()));

    // Free ports probe usable and stay free.
    EXPECT_EQ(probePort(portIndex), 1);
    EXPECT_EQ(probePort(10), 1);
    EXPECT_EQ(probePort(30), 0);

    instrumentState.config.pumpPortIndex = portIndex;
    instrumentState.config.valvePortIndex = 10;
    OpenedPort pump(openPort(portIndex, baud9600));
    OpenedPort valve(openPort(10, baud9600));
    ASSERT_NE(pump.handle, nullptr);
    ASSERT_NE(valve.handle, nullptr);
    instrumentState.pumpPort.handle = pump.handle;
    instrumentState.valvePort.handle = valve.handle;

    EXPECT_EQ(probePort(portIndex), 1);
    EXPECT_EQ(probePort(10), 1);
    // The same devices under other names really would refuse an open.
    EXPECT_EQ(probePort(20), 0);
    EXPECT_EQ(probePort(31), 0);
}

TEST_F(SerialPortTest, CloseTakesThePortOutOfItsSlot) {
    EXPECT_EQ(closePort(nullptr), nullptr);

    PortHandle pump = openPort(portIndex, baud9600);
    ASSERT_NE(pump, nullptr);
    instrumentState.pumpPort.handle = pump;
    EXPECT_EQ(closePort(pump), nullptr);
    EXPECT_EQ(instrumentState.pumpPort.get(), nullptr);
    // Harmless without a port.
    writePortByte(nullptr, '\r');
    std::uint8_t byte = 0;
    EXPECT_EQ(readPortByte(nullptr, byte), ReadResult::none);
}

TEST_F(SerialPortTest, InputBeforeTheOpenIsNeverRead) {
    ASSERT_TRUE(pty.send("stale reply\r>"));
    OpenedPort port(openPort(portIndex, baud9600));
    ASSERT_NE(port.handle, nullptr);
    ASSERT_TRUE(pty.send("ok"));
    EXPECT_EQ(readBytes(port.handle, 2), "ok");
}

TEST_F(SerialPortTest, NulBytesAreDropped) {
    OpenedPort port(openPort(portIndex, baud9600));
    ASSERT_NE(port.handle, nullptr);
    ASSERT_TRUE(pty.send(std::string("a\0b\0\0c\0", 7)));
    EXPECT_EQ(readBytes(port.handle, 3), "abc");
    std::uint8_t byte = 0;
    EXPECT_EQ(readPortByte(port.handle, byte), ReadResult::none);
}

TEST_F(SerialPortTest, HangUpIsReportedAndStaysHarmless) {
    OpenedPort port(openPort(portIndex, baud9600));
    ASSERT_NE(port.handle, nullptr);
    std::uint8_t byte = 0;
    EXPECT_EQ(readPortByte(port.handle, byte), ReadResult::none);
    pty.hangUp();
    EXPECT_EQ(readWithin(port.handle, byte), ReadResult::hungUp);
    EXPECT_EQ(readPortByte(port.handle, byte), ReadResult::hungUp);
    writePortByte(port.handle, '\r');
    EXPECT_FALSE(port.handle->write(reinterpret_cast<const std::uint8_t*>("x"), 1));
    EXPECT_EQ(closePort(port.handle), nullptr);
    port.handle = nullptr;
}

TEST_F(SerialPortTest, FailedOpenSaysWhy) {
    ASSERT_TRUE(map.link(30, "/nonexistent/plixa-port"));
    std::string reason;
    EXPECT_EQ(openPort(30, baud9600, reason), nullptr);
    EXPECT_NE(reason.find("/nonexistent/plixa-port"), std::string::npos) << reason;
    EXPECT_NE(reason.find("No such file"), std::string::npos) << reason;

    OpenedPort held(openPort(portIndex, baud9600));
    ASSERT_NE(held.handle, nullptr);
    reason.clear();
    EXPECT_EQ(openPort(portIndex, baud9600, reason), nullptr);
    EXPECT_FALSE(reason.empty());

    EXPECT_EQ(openPort(50, baud9600, reason), nullptr);
    EXPECT_FALSE(reason.empty());

    // A character device that is no terminal is neither opened nor offered.
    ASSERT_TRUE(map.link(31, "/dev/null"));
    EXPECT_EQ(openPort(31, baud9600, reason), nullptr);
    EXPECT_NE(reason.find("not a serial line"), std::string::npos) << reason;
    EXPECT_EQ(probePort(31), 0);
}

// A pulled adapter comes back as a new device behind the same name.
TEST_F(SerialPortTest, HungUpDeviceReopensBehindTheSameNameWithTheSameLock) {
    const std::string device = linkThroughStandIn();
    OpenedPort port(openPort(portIndex, baud9600));
    ASSERT_NE(port.handle, nullptr);
    pty.hangUp();
    std::uint8_t byte = 0;
    ASSERT_EQ(readWithin(port.handle, byte), ReadResult::hungUp);
    port.handle->closeDead();
    ::unlink(device.c_str());
    std::string reason;
    EXPECT_FALSE(port.handle->reopen(reason));
    EXPECT_FALSE(reason.empty());

    PtyPair back;
    ASSERT_TRUE(back.ok());
    ASSERT_TRUE(back.send("before"));  // arrived before the reopen: never read
    ASSERT_TRUE(map.link(portIndex, back.slavePath()));
    ASSERT_TRUE(port.handle->reopen(reason)) << reason;
    EXPECT_EQ(openPort(portIndex, baud9600), nullptr);  // held again, exclusively

    ASSERT_TRUE(back.send("ok\r"));
    std::uint8_t block[16] = {};
    std::size_t count = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::string got;
    while (got.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        if (port.handle->read(block, sizeof block, count) == ReadResult::byte) {
            got.append(reinterpret_cast<const char*>(block), count);
        }
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(got, "ok\r");
    EXPECT_TRUE(port.handle->write(reinterpret_cast<const std::uint8_t*>("\r"), 1));
    EXPECT_EQ(back.receive(1), "\r");
}

// Another program's terminal now behind the name the pump's terminal had (the number of a freed
// pseudo-terminal is handed out again), while nobody made the port-map link anew.
TEST_F(SerialPortTest, ReopenRefusesAnotherTerminalBehindALinkNobodyMadeAgain) {
    // "device" stands for the reused /dev/pts/N name.
    const std::string device = linkThroughStandIn();
    OpenedPort port(openPort(portIndex, baud9600));
    ASSERT_NE(port.handle, nullptr);
    pty.hangUp();
    std::uint8_t byte = 0;
    ASSERT_EQ(readWithin(port.handle, byte), ReadResult::hungUp);
    port.handle->closeDead();

    PtyPair other;
    ASSERT_TRUE(other.ok());
    const std::string temp = device + ".new";
    ASSERT_EQ(::symlink(other.slavePath().c_str(), temp.c_str()), 0);
    ASSERT_EQ(::rename(temp.c_str(), device.c_str()), 0);
    std::string reason;
    EXPECT_FALSE(port.handle->reopen(reason));
    EXPECT_TRUE(port.handle->cameBackAsOtherDevice());
    EXPECT_FALSE(port.handle->write(reinterpret_cast<const std::uint8_t*>("\r"), 1));
    // Free for its own program: never opened, locked or written to.
    EXPECT_EQ(other.receive(1, 200ms), "");
    EXPECT_TRUE(serialDeviceAvailable("COM5"));
    // And it stays so, however often the worker tries.
    EXPECT_FALSE(port.handle->reopen(reason));
    ::unlink(device.c_str());
}

// The simulator coming back makes its link anew: that device is taken.
TEST_F(SerialPortTest, ReopenTakesATerminalWhoseLinkWasMadeAgain) {
    const std::string device = linkThroughStandIn();
    OpenedPort port(openPort(portIndex, baud9600));
    ASSERT_NE(port.handle, nullptr);
    pty.hangUp();
    std::uint8_t byte = 0;
    ASSERT_EQ(readWithin(port.handle, byte), ReadResult::hungUp);
    port.handle->closeDead();
    ::unlink(device.c_str());
    std::string reason;
    // The old link still there, its terminal gone: not back yet, and not another device either.
    EXPECT_FALSE(port.handle->reopen(reason));
    EXPECT_FALSE(port.handle->cameBackAsOtherDevice()) << reason;

    PtyPair back;
    ASSERT_TRUE(back.ok());
    ASSERT_TRUE(map.link(portIndex, back.slavePath()));
    EXPECT_TRUE(port.handle->reopen(reason)) << reason;
}

// The device reports a full block only when it read one: NUL bytes it dropped must not make the
// block look like the end of what has arrived.
TEST_F(SerialPortTest, DroppedNulBytesDoNotEndTheReadingEarly) {
    OpenedPort port(openPort(portIndex, baud9600));
    ASSERT_NE(port.handle, nullptr);
    constexpr std::size_t block = 64;
    const std::string sent = std::string(1, '\0') + std::string(block, 'x') + "y";
    // Watched on a second descriptor: every byte must have reached the terminal first.
    const int watch = ::open(pty.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_TRUE(pty.send(sent));
    int waiting = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while ((::ioctl(watch, FIONREAD, &waiting) != 0 || waiting < static_cast<int>(sent.size())) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ::close(watch);
    ASSERT_EQ(waiting, static_cast<int>(sent.size()));

    std::uint8_t buffer[block];
    std::size_t count = 0;
    ASSERT_EQ(port.handle->read(buffer, block, count), ReadResult::byte);
    EXPECT_EQ(count, block) << "a short block, with one more byte waiting";
    EXPECT_EQ(port.handle->read(buffer, block, count), ReadResult::byte);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), count), "y");
}

// Whether the device says it may have input, once that settles, or its first answer when the
// deadline passes.
bool mayHaveInputWithin(PortHandle handle, bool expected) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    bool answer = handle->mayHaveInput();
    while (answer != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
        answer = handle->mayHaveInput();
    }
    return answer;
}

// The worker reads a line only when it says it may have input: an idle line says no, and bytes,
// a hang-up and a reopened device's bytes all say yes.
TEST_F(SerialPortTest, MayHaveInputFollowsBytesHangUpAndReopen) {
    OpenedPort port(openPort(portIndex, baud9600));
    ASSERT_NE(port.handle, nullptr);
    EXPECT_FALSE(port.handle->mayHaveInput());
    ASSERT_TRUE(pty.send("ab"));
    EXPECT_TRUE(mayHaveInputWithin(port.handle, true));
    EXPECT_EQ(readBytes(port.handle, 2), "ab");
    EXPECT_FALSE(port.handle->mayHaveInput());

    pty.hangUp();
    EXPECT_TRUE(mayHaveInputWithin(port.handle, true));
    std::uint8_t byte = 0;
    ASSERT_EQ(readPortByte(port.handle, byte), ReadResult::hungUp);
    port.handle->closeDead();
    EXPECT_TRUE(port.handle->mayHaveInput());  // the next read says it is gone

    PtyPair back;
    ASSERT_TRUE(back.ok());
    ASSERT_TRUE(map.link(portIndex, back.slavePath()));
    std::string reason;
    ASSERT_TRUE(port.handle->reopen(reason)) << reason;
    EXPECT_FALSE(port.handle->mayHaveInput());
    ASSERT_TRUE(back.send("c"));
    EXPECT_TRUE(mayHaveInputWithin(port.handle, true));
    EXPECT_EQ(readBytes(port.handle, 1), "c");
}

// The worker's side of the slot contract: use the port only under `io`, re-reading the handle.
TEST_F(SerialPortTest, CloseNeverRacesTheWorker) {
    for (int round = 0; round < 20; ++round) {
        PortHandle handle = openPort(portIndex, baud9600);
        ASSERT_NE(handle, nullptr);
        instrumentState.pumpPort.handle = handle;
        std::atomic<bool> stop{false};
        std::atomic<int> uses{0};
        std::thread worker([&] {
            while (!stop.load()) {
                std::lock_guard<std::mutex> guard(instrumentState.pumpPort.io);
                if (PortHandle h = instrumentState.pumpPort.get()) {
                    std::uint8_t byte = 0;
                    readPortByte(h, byte);
                    h->write(reinterpret_cast<const std::uint8_t*>("?"), 1);
                    uses.fetch_add(1);
                }
            }
        });
        while (uses.load() == 0) {
            std::this_thread::yield();
        }
        writePortByte(handle, '\r');
        EXPECT_EQ(closePort(handle), nullptr);
        EXPECT_EQ(instrumentState.pumpPort.get(), nullptr);
        stop = true;
        worker.join();
        pty.drain();
    }
}

// Sets or clears an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(PortMapTest, BuiltInTable) {
    const std::pair<const char*, const char*> table[] = {
        {"COM1", "/dev/ttyUSB0"},
        {"COM16", "/dev/ttyUSB15"},
        {"COM17", "/dev/ttyACM0"},
        {"COM32", "/dev/ttyACM15"},
        {"COM33", "/dev/ttyS0"},
        {"COM48", "/dev/ttyS15"},
        {"COM49", "/dev/ttyAMA0"},
        {"COM50", "/dev/ttyAMA1"},
        {"COM51", ""},
        {"COM0", ""},
        {"COM07", ""},
        {"com1", ""},
    };
    for (auto [name, path] : table) {
        EXPECT_EQ(builtInDevicePath(name), path) << name;
    }
    EXPECT_STREQ(portNames[0].data(), "COM1");
    EXPECT_STREQ(portNames[49].data(), "COM50");
    EXPECT_EQ(baudRates[baud9600], 9600);
}

TEST(PortMapTest, LinkFolderChoiceAndFallback) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "plixa-portmap-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::path root = pattern;
    fs::create_directories(root / "xdg/plixa/ports");
    fs::create_directories(root / "home/.config/plixa/ports");
    fs::create_directories(root / "own");
    fs::create_symlink("/dev/null", root / "xdg/plixa/ports/COM2");
    fs::create_symlink("/nonexistent", root / "home/.config/plixa/ports/COM3");
    fs::create_symlink("/dev/zero", root / "own/COM4");

    {
        ScopedEnv own("PLIXA_PORT_DIR", (root / "own").c_str());
        ScopedEnv xdg("XDG_CONFIG_HOME", (root / "xdg").c_str());
        EXPECT_EQ(portDevicePath("COM4"), (root / "own/COM4").string());
        // The chosen folder has no COM2 link: the table answers, not the next folder.
        EXPECT_EQ(portDevicePath("COM2"), "/dev/ttyUSB1");
    }
    {
        ScopedEnv own("PLIXA_PORT_DIR", nullptr);
        ScopedEnv xdg("XDG_CONFIG_HOME", (root / "xdg").c_str());
        EXPECT_EQ(portDevicePath("COM2"), (root / "xdg/plixa/ports/COM2").string());
        EXPECT_EQ(portDevicePath("COM5"), "/dev/ttyUSB4");
    }
    {
        ScopedEnv own("PLIXA_PORT_DIR", "");
        ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        ScopedEnv home("HOME", (root / "home").c_str());
        // A dangling link still names the device: a wrong link must not open another port.
        EXPECT_EQ(portDevicePath("COM3"), (root / "home/.config/plixa/ports/COM3").string());
        EXPECT_EQ(portDevicePath("COM40"), "/dev/ttyS7");
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace plixa
