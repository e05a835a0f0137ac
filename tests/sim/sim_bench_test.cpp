#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/pseudo_terminal.h"
#include "platform/serial/port_map.h"
#include "sim/sim_bench.h"
#include "tests/sim/sim_client.h"

namespace plixa::testing {
namespace {

bool isLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class SimFaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SimOptions o;
        o.portDir = folder.path();
        o.speedFactor = 20;
        bench = std::make_unique<SimBench>(o);
        std::string error;
        ASSERT_TRUE(bench->start(error)) << error;
        ASSERT_TRUE(pump.open(link()));
    }

    std::string link() const { return folder.path() + "/COM1"; }

    // Sends a line and waits until the pump has taken it in (its answer may be suppressed).
    void sendTaken(const std::string& line) {
        const std::uint64_t before = bench->pumpState().linesTotal;
        pump.send(line);
        ASSERT_TRUE(eventually([&] { return bench->pumpState().linesTotal > before; })) << line;
    }

    void setPumpFault(const char* mode) {
        SimFault f;
        ASSERT_TRUE(parseSimFault(mode, f)) << mode;
        bench->setFault(SimInstrument::pump, f);
    }

    TempFolder folder;
    std::unique_ptr<SimBench> bench;
    SimClient pump;
};

TEST_F(SimFaultTest, SilentAnswersNothing) {
    setPumpFault("silent");
    sendTaken("PR 11");
    sendTaken("VM=77");
    setPumpFault("none");
    // Everything said after the fault ends arrives; nothing from before it.
    EXPECT_EQ(pump.ask("PR 22"), "\r\n22\r\n>");
    EXPECT_EQ(bench->pumpState().velocity, 77);
}

TEST_F(SimFaultTest, DropsEveryKthAnswer) {
    setPumpFault("drop:3");
    for (const char* line : {"PR 1", "PR 2", "PR 3", "PR 4", "PR 5", "PR 6", "PR 7"}) {
        sendTaken(line);
    }
    EXPECT_EQ(pump.readThrough("7\r\n>"), "\r\n1\r\n>\r\n2\r\n>\r\n4\r\n>\r\n5\r\n>\r\n7\r\n>");
}

TEST_F(SimFaultTest, AnswersAfterADelay) {
    setPumpFault("delay:400");
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(pump.ask("PR 5"), "\r\n5\r\n>");
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(400));
    // Output that follows a delayed answer never overtakes it.
    sendTaken("PR 6");
    setPumpFault("none");
    EXPECT_EQ(pump.ask("PR 8"), "\r\n6\r\n>");
    EXPECT_EQ(pump.ask("PR 9"), "\r\n8\r\n>");
}

TEST_F(SimFaultTest, GarbageAndOverlongLinesPrecedeAnswers) {
    setPumpFault("garbage:40");
    pump.send("PR 1");
    std::string got = pump.readThrough("\r\n1\r\n>");
    ASSERT_EQ(got.size(), 40u + 6u);
    EXPECT_EQ(got.substr(0, 40).find_first_of(std::string("\r\n\0", 3)), std::string::npos);

    setPumpFault("overlong:300");
    pump.send("PR 2");
    got = pump.readThrough("\r\n2\r\n>");
    ASSERT_EQ(got.size(), 300u + 2u + 6u);
    EXPECT_EQ(got.substr(0, 302).find('\r'), 300u);
    EXPECT_EQ(got.substr(0, 300).find_first_of(">?~|"), std::string::npos);
}

TEST_F(SimFaultTest, HangsUpAndReattaches) {
    ASSERT_EQ(pump.ask("VM=1000"), "\r\n>");
    ASSERT_EQ(pump.ask("MR=-30"), "\r\n>");
    ASSERT_TRUE(eventually([&] { return !bench->pumpState().moving; }));

    setPumpFault("hangup");
    EXPECT_FALSE(isLink(link()));
    EXPECT_FALSE(bench->attached(SimInstrument::pump));
    EXPECT_TRUE(pump.hungUp());
    // The valve is not affected.
    EXPECT_TRUE(isLink(folder.path() + "/COM2"));

    setPumpFault("none");
    EXPECT_TRUE(isLink(link()));
    EXPECT_EQ(bench->attachCount(SimInstrument::pump), 2);
    ASSERT_TRUE(pump.open(link()));
    // The instrument kept its state across the new line.
    EXPECT_EQ(pump.ask("PR P"), "\r\n-30\r\n>");

    // With a re-attach time it comes back by itself.
    setPumpFault("hangup:200");
    EXPECT_TRUE(pump.hungUp());
    ASSERT_TRUE(eventually([&] { return bench->attachCount(SimInstrument::pump) == 3; }));
    EXPECT_EQ(bench->fault(SimInstrument::pump).mode, SimFaultMode::none);
    ASSERT_TRUE(pump.open(link()));
    EXPECT_EQ(pump.ask("PR VM"), "\r\n1000\r\n>");
}

TEST_F(SimFaultTest, EachInstrumentHasItsOwnFault) {
    SimClient valve(folder.path() + "/COM2");
    ASSERT_TRUE(valve.isOpen());
    SimFault f;
    ASSERT_TRUE(parseSimFault("drop:1", f));
    bench->setFault(SimInstrument::valve, f);
    const std::uint64_t before = bench->valveState().linesTotal;
    valve.send("cp");
    ASSERT_TRUE(eventually([&] { return bench->valveState().linesTotal > before; }));
    EXPECT_EQ(pump.ask("PR 3"), "\r\n3\r\n>");
    bench->setFault(SimInstrument::valve, SimFault{});
    valve.send("cp");
    EXPECT_EQ(valve.readThrough("\r\n"), "pos 1\r\n");
}

TEST(SimFaultText, Parsing) {
    struct Case {
        const char* text;
        bool ok;
        SimFaultMode mode;
        int value;
    };
    const Case cases[] = {
        {"none", true, SimFaultMode::none, 0},
        {"silent", true, SimFaultMode::silent, 0},
        {"drop:4", true, SimFaultMode::dropEvery, 4},
        {"delay:250", true, SimFaultMode::delay, 250},
        {"garbage:9", true, SimFaultMode::garbage, 9},
        {"overlong:500", true, SimFaultMode::overlong, 500},
        {"hangup:100", true, SimFaultMode::hangUp, 100},
        {"hangup", true, SimFaultMode::hangUp, 0},
        {"drop:0", false, SimFaultMode::none, 0},
        {"drop:-1", false, SimFaultMode::none, 0},
        {"silent:3", false, SimFaultMode::none, 0},
        {"loud", false, SimFaultMode::none, 0},
    };
    for (const Case& c : cases) {
        SimFault f;
        ASSERT_EQ(parseSimFault(c.text, f), c.ok) << c.text;
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(f.mode, c.mode) << c.text;
        const int value = c.mode == SimFaultMode::dropEvery  ? f.every
                          : c.mode == SimFaultMode::delay    ? f.delayMs
                          : c.mode == SimFaultMode::garbage  ? f.garbageBytes
                          : c.mode == SimFaultMode::overlong ? f.lineLength
                          : c.mode == SimFaultMode::hangUp   ? f.reattachMs
                                                             : 0;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(SimBenchLinks, PublishedWhileRunningAndRemovedAfter) {
    TempFolder folder;
    const std::string dir = folder.path() + "/nested/ports";
    // A stale link from an earlier run (its pseudo-terminal has gone) is replaced.
    std::filesystem::create_directories(dir);
    ASSERT_EQ(symlink("/dev/pts/999999", (dir + "/COM3").c_str()), 0);
    SimOptions o;
    o.portDir = dir;
    o.pumpPort = "COM3";
    o.valvePort = "COM12";
    SimBench bench(o);
    std::string error;
    ASSERT_TRUE(bench.start(error)) << error;
    for (const char* name : {"/COM3", "/COM12"}) {
        char target[256] = {};
        ASSERT_GT(readlink((dir + name).c_str(), target, sizeof target - 1), 0) << name;
        EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u) << target;
    }
    EXPECT_EQ(bench.devicePath(SimInstrument::pump).rfind("/dev/pts/", 0), 0u);
    // Nobody has opened the slave yet: answers go nowhere and the bench keeps running.
    bench.stop();
    EXPECT_FALSE(isLink(dir + "/COM3"));
    EXPECT_FALSE(isLink(dir + "/COM12"));
    bench.stop();
}

TEST(SimBenchLinks, RefusesBadOptionsAndLeavesNothing) {
    TempFolder folder;
    std::ofstream(folder.path() + "/COM2") << "not a link";
    struct Case {
        const char* what;
        SimOptions options;
    };
    SimOptions base;
    base.portDir = folder.path();
    base.pumpPort = "COM1";
    base.valvePort = "COM5";
    std::vector<Case> cases;
    cases.push_back({"a path for a name", base});
    cases.back().options.pumpPort = "../COM1";
    cases.push_back({"COM0", base});
    cases.back().options.valvePort = "COM0";
    cases.push_back({"COM51", base});
    cases.back().options.valvePort = "COM51";
    cases.push_back({"one port for both", base});
    cases.back().options.valvePort = "COM1";
    cases.push_back({"a file in the way", base});
    cases.back().options.valvePort = "COM2";
    cases.push_back({"17 positions", base});
    cases.back().options.valvePositions = 17;
    cases.push_back({"speed 0", base});
    cases.back().options.speedFactor = 0;
    for (const Case& c : cases) {
        SimBench bench(c.options);
        std::string error;
        EXPECT_FALSE(bench.start(error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_FALSE(isLink(folder.path() + "/COM1")) << c.what;
    }
    std::ifstream file(folder.path() + "/COM2");
    std::string text;
    std::getline(file, text);
    EXPECT_EQ(text, "not a link");
}

std::string linkTarget(const std::string& path) {
    char target[256] = {};
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

TEST(SimBenchLinks, LeavesLinksItDidNotMakeAlone) {
    TempFolder folder;
    const std::string com1 = folder.path() + "/COM1";
    SimOptions o;
    o.portDir = folder.path();
    o.valvePort = "";
    SimBench first(o);
    std::string error;
    ASSERT_TRUE(first.start(error)) << error;
    const std::string firstDevice = first.devicePath(SimInstrument::pump);

    // A second bench finds the first one's line live and refuses the name, saying why.
    struct Case {
        const char* what;
        std::string target;  // empty: the first bench's live line
    };
    const Case cases[] = {
        {"a live simulated line", ""},
        {"an operator's link to a device", "/dev/null"},
        {"an operator's link to an absent adapter", "/dev/ttyUSB-none"},
    };
    for (const Case& c : cases) {
        if (!c.target.empty()) {
            first.stop();
            ASSERT_EQ(symlink(c.target.c_str(), com1.c_str()), 0) << c.what;
        }
        const std::string before = linkTarget(com1);
        SimBench second(o);
        EXPECT_FALSE(second.start(error)) << c.what;
        EXPECT_NE(error.find("--replace"), std::string::npos) << error;
        EXPECT_EQ(linkTarget(com1), before) << c.what;
        unlink(com1.c_str());
    }

    // Forced, it takes any link over, and at the end removes only a link that is still its own.
    ASSERT_EQ(symlink("/dev/null", com1.c_str()), 0);
    o.replace = true;
    SimBench forced(o);
    ASSERT_TRUE(forced.start(error)) << error;
    EXPECT_EQ(linkTarget(com1), forced.devicePath(SimInstrument::pump));
    unlink(com1.c_str());
    ASSERT_EQ(symlink("/dev/zero", com1.c_str()), 0);
    forced.stop();
    EXPECT_EQ(linkTarget(com1), "/dev/zero");
    EXPECT_FALSE(firstDevice.empty());
}

// Restores the environment variables it changes.
class Environment {
  public:
    void set(const char* name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~Environment() {
        for (const auto& [name, value] : saved_) {
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Two pseudo-terminal names that were just given back: the next two opened most likely get them
// again, as a restarted bench does after its predecessor was killed.
std::vector<std::string> freedPseudoTerminals() {
    std::vector<std::string> names;
    std::vector<int> masters;
    for (int i = 0; i < 2; ++i) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (master >= 0 && ptsname_r(master, name, sizeof name) == 0) {
            names.push_back(name);
        }
        masters.push_back(master);
    }
    for (int master : masters) {
        close(master);
    }
    return names;
}

// A killed run leaves its links to lines that have gone; the next run takes them back even when
// its own new lines get the same numbers, in the same order or the other way round.
TEST(SimBenchLinks, StaleLinksOfAKilledRunAreTakenBackWhateverNumbersTheNewLinesGet) {
    TempFolder folder;
    SimOptions o;
    o.portDir = folder.path();
    const std::string com1 = folder.path() + "/COM1";
    const std::string com2 = folder.path() + "/COM2";
    // Whether a link leads to a terminal that exists: some other program holds its master.
    const auto leadsToLive = [](const std::string& link) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(link, ec);
        return !ec && std::filesystem::exists(target, ec);
    };
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped" : "same order");
        // Another test running beside this one may open a freed terminal in between; the link
        // then rightly counts as live, and the round is tried again with new numbers.
        for (int round = 0;; ++round) {
            ASSERT_LT(round, 5) << "the freed terminals were taken by other programs every time";
            std::filesystem::remove(com1);
            std::filesystem::remove(com2);
            const std::vector<std::string> freed = freedPseudoTerminals();
            ASSERT_EQ(freed.size(), 2u);
            ASSERT_EQ(symlink(freed[swapped ? 1 : 0].c_str(), com1.c_str()), 0);
            ASSERT_EQ(symlink(freed[swapped ? 0 : 1].c_str(), com2.c_str()), 0);
            SimBench bench(o);
            std::string error;
            if (!bench.start(error)) {
                if (leadsToLive(com1) || leadsToLive(com2))
                    continue;
                FAIL() << error;
            }
            EXPECT_EQ(linkTarget(com1), bench.devicePath(SimInstrument::pump));
            EXPECT_EQ(linkTarget(com2), bench.devicePath(SimInstrument::valve));
            bench.stop();
            break;
        }
    }
}

pid_t deadPid() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return child;
}

// A run that was killed cannot remove its private port-map folder; the next run of the same
// kind removes those of this user's runs that no longer exist, and nothing else.
TEST(PrivatePortFolder, FoldersOfEndedRunsAreRemovedAtTheNextStart) {
    TempFolder runtime;
    Environment env;
    env.set("XDG_RUNTIME_DIR", runtime.path().c_str());
    const std::string dead = std::to_string(deadPid());
    const std::string alive = std::to_string(getpid());
    const std::string parent = runtime.path() + "/";
    namespace fs = std::filesystem;
    const std::vector<std::string> kept = {
        "plixa-sim-" + alive + "-aB3xYz", "plixa-sim-aB3xYz",  // an older kind of name
        "plixa-sim-" + dead + "-short",   "plixa-run-sim-" + dead + "-aB3xYz",
        "plixa-sim-" + dead + "-file00",  "linked",
    };
    for (const std::string& name : kept) {
        fs::create_directory(parent + name);
    }
    fs::remove(parent + "plixa-sim-" + dead + "-file00");
    std::ofstream(parent + "plixa-sim-" + dead + "-file00") << "a file, not a folder";
    std::ofstream(parent + "linked/keep") << "behind a link";
    const std::string ended = parent + "plixa-sim-" + dead + "-aB3xYz";
    fs::create_directory(ended);
    fs::create_symlink(parent + "linked", ended + "/COM1");
    std::vector<std::string> expected = kept;
    if (geteuid() == 0) {
        const std::string others = "plixa-sim-" + dead + "-nobody";
        fs::create_directory(parent + others);
        ASSERT_EQ(chown((parent + others).c_str(), 65534, 65534), 0);
        expected.push_back(others);
    }

    const std::string made = makePrivatePortFolder("plixa-sim");
    ASSERT_EQ(made.rfind(parent + "plixa-sim-" + alive + "-", 0), 0u) << made;
    EXPECT_EQ(made.size(), parent.size() + std::string("plixa-sim-" + alive + "-XXXXXX").size());
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all);
    expected.push_back(fs::path(made).filename().string());
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(runtime.path())) {
        found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(fs::exists(parent + "linked/keep"));
}

TEST(SimBenchLinks, AnOperatorsFolderIsNotMadeFromTheRoot) {
    TempFolder folder;
    SimOptions o;
    o.valvePort = "";
    o.portDir = folder.path() + "/missing/ports";
    std::string error;
    EXPECT_FALSE(SimBench(o).start(error));
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/missing"));
    // Its last part is made when the parent is there.
    o.portDir = folder.path() + "/ports";
    SimBench bench(o);
    ASSERT_TRUE(bench.start(error)) << error;
    EXPECT_TRUE(isLink(o.portDir + "/COM1"));
}

TEST(SimBenchLinks, DefaultFolderIsTheOneTheProgramReads) {
    TempFolder home;
    struct Case {
        const char* xdg;
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, home.path() + "/.config/plixa/ports"},
        {"relative/config", home.path() + "/.config/plixa/ports"},  // ignored, as XDG says
        {"/tmp/plixa-sim-xdg-test", "/tmp/plixa-sim-xdg-test/plixa/ports"},
    };
    for (const Case& c : cases) {
        Environment env;
        env.set("PLIXA_PORT_DIR", nullptr);
        env.set("HOME", home.path().c_str());
        env.set("XDG_CONFIG_HOME", c.xdg);
        ASSERT_EQ(portMapFolder(), c.expected);
        SimOptions o;
        o.valvePort = "";
        SimBench bench(o);
        std::string error;
        ASSERT_TRUE(bench.start(error)) << error;  // the default folder is made with its parents
        EXPECT_EQ(bench.linkPath(SimInstrument::pump), c.expected + "/COM1");
        EXPECT_EQ(portDevicePath("COM1"), c.expected + "/COM1");
        bench.stop();
        if (c.xdg && c.xdg[0] == '/') {
            std::filesystem::remove_all(c.xdg);
        }
    }
}

}  // namespace
}  // namespace plixa::testing
