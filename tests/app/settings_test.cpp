/*
 * Checks how the settings are read from and written to setup.txt, down to the exact bytes, and
 * when the settings folder cannot be locked. loadSettings() fills instrumentState.config and
 * records the current folder in startDirectory; saveSettings() writes the record back to that
 * folder, or to the current one when no load has come before. Both variables and the current
 * folder belong to the whole process, so the fixture sets them up afresh for each test, and the
 * tests must not run side by side in one process. Config copies the record so that a test can
 * compare all its fields at once and notice a change in one it did not mean to touch.
 */
#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "app/instrument_state.h"
#include "tests/support/shared_state.h"

namespace plixa {
namespace {

namespace fs = std::filesystem;

// Microliters per revolution have four decimals and the backlash has eight. Other tests derive
// their expected file from this text by replacing parts of given lengths, so a change here has to
// be carried over to them.
const std::string defaultFile =
    "com_pump=-1\r\n"
    "com_valve=-1\r\n"
    "gearbox=0\r\n"
    "pump=1\r\n"
    "pump_ul_0=4.0090\r\n"
    "pump_ul_1=100.5500\r\n"
    "pump_ul_2=628.4360\r\n"
    "pump_ul_3=750.0460\r\n"
    "enable_pump_ul=0\r\n"
    "bl_enable=0\r\n"
    "bl_value=1.00000000\r\n";

// Every test runs in a fresh temporary working directory.
class SettingsTest : public plixa::testing::SharedStateTest {
  protected:
    // startDirectory is cleared so that a save without a load goes to the new folder and not to
    // the one of an earlier test.
    void SetUp() override {
        SharedStateTest::SetUp();
        previous_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "plixa-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::current_path(dir_);
        startDirectory.clear();
    }
    // The process leaves the folder before it is deleted; otherwise the next test would start in a
    // current folder that no longer exists.
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(dir_);
        startDirectory.clear();
        SharedStateTest::TearDown();
    }

    // Binary mode here and in readFile() keeps CR, LF and NUL bytes exactly as given.
    static void writeFile(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string readFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Everything in the folder but setup.txt: a save must leave nothing behind.
    std::vector<std::string> strayFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.path().filename() != "setup.txt") {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    fs::path dir_;
    // The current folder from before the test, restored by TearDown().
    fs::path previous_;
};

// The configuration as plain values, to compare whole records.
struct Config {
    // These initial values have to equal those of a freshly reset record: the reader cases start
    // from a default Config and apply only the change that their file should cause.
    int pumpPortIndex = -1;
    int valvePortIndex = -1;
    int pumpModel = 1;
    int gearbox = 0;
    int useMeasuredUlPerRev = 0;
    std::array<float, 4> measuredUlPerRev{4.009f, 100.55f, 628.436f, 750.046f};
    int backlashEnabled = 0;
    double backlashUl = 1.0;

    // Floating-point members are compared exactly, so an expected value must have the same type
    // and rounding as the stored one, as in 12.3456789f.
    bool operator==(const Config&) const = default;

    static Config current() {
        const InstrumentConfig& c = instrumentState.config;
        Config out;
        out.pumpPortIndex = c.pumpPortIndex;
        out.valvePortIndex = c.valvePortIndex;
        out.pumpModel = c.pumpModel;
        out.gearbox = c.gearbox;
        out.useMeasuredUlPerRev = c.useMeasuredUlPerRev;
        for (std::size_t i = 0; i < 4; ++i) {
            out.measuredUlPerRev[i] = c.measuredUlPerRev[i];
        }
        out.backlashEnabled = c.backlashEnabled;
        out.backlashUl = c.backlashUl;
        return out;
    }
};

// The test framework finds this function by argument-dependent lookup and uses it to show the
// fields of a failed comparison; it has to stay in the namespace of Config.
void PrintTo(const Config& c, std::ostream* os) {
    *os << "{ports " << c.pumpPortIndex << "/" << c.valvePortIndex << ", model " << c.pumpModel
        << ", gearbox " << c.gearbox << ", use " << c.useMeasuredUlPerRev << ", ul "
        << c.measuredUlPerRev[0] << " " << c.measuredUlPerRev[1] << " " << c.measuredUlPerRev[2]
        << " " << c.measuredUlPerRev[3] << ", bl " << c.backlashEnabled << " " << c.backlashUl
        << "}";
}

// Nothing is loaded first, so startDirectory is empty and the file appears in the current folder.
TEST_F(SettingsTest, DefaultsAreWrittenAsTheElevenLines) {
    saveSettings();
    EXPECT_EQ(readFile("setup.txt"), defaultFile);
    EXPECT_TRUE(strayFiles().empty());
}

TEST_F(SettingsTest, MissingFileZeroesModelAndGearboxOnly) {
    // The initial gearbox is 0 already, so without this the zeroing would not show. The model
    // needs no such step, as it starts at 1.
    instrumentState.config.gearbox = 2;
    loadSettings();
    Config expected;
    expected.pumpModel = 0;
    expected.gearbox = 0;
    EXPECT_EQ(Config::current(), expected);
    // The folder is recorded even though there was no file to read, so that a later save knows
    // where to go.
    EXPECT_EQ(startDirectory, fs::current_path().string());
}

// change turns the initial values into the expected ones. An empty function states that the file
// must leave the record as it was.
struct ReadCase {
    const char* name;
    std::string file;
    std::function<void(Config&)> change;  // from the initial values
};

TEST_F(SettingsTest, ReaderRules) {
    // 9 characters of key, 69 blanks and 22 digits make 100. The first 79 hold the key, the blanks
    // and a single digit, so the port is read as 1, and the rest of the line is dropped without
    // being taken for a line of its own.
    const std::string cutLine = "com_pump=" + std::string(69, ' ') + "1234567890123456789012";
    ASSERT_EQ(cutLine.size(), 100u);
    // The model and the gearbox are read from one character as its signed 8-bit code minus 48, the
    // code of '0'. So "12" gives 1, byte 0xC8 is -56 and gives -104, and a missing character
    // counts as 0 and gives -48. The microliters change only for a finite value above zero, and
    // 1e39 is too large for a float. A bad backlash becomes 0 instead of keeping its old value.
    const ReadCase cases[] = {
        {"file without pump= keeps the model", "com_pump=3\r\n",
         [](Config& c) { c.pumpPortIndex = 3; }},
        {"upper-case key", "COM_PUMP=3\r\n", [](Config& c) { c.pumpPortIndex = 3; }},
        {"leading blank is no key", " com_pump=3\r\n", [](Config&) {}},
        {"empty port number", "com_pump=\r\n", [](Config& c) { c.pumpPortIndex = 0; }},
        {"blanks, sign and trailing text", "com_valve= -7x\r\n",
         [](Config& c) { c.valvePortIndex = -7; }},
        {"only one gearbox character", "gearbox=12\r\n", [](Config& c) { c.gearbox = 1; }},
        {"character is signed 8-bit", "Gearbox=\xC8\r\n", [](Config& c) { c.gearbox = -104; }},
        {"model with nothing after it", "pump=\r\n", [](Config& c) { c.pumpModel = -48; }},
        {"model", "pump=3\r\n", [](Config& c) { c.pumpModel = 3; }},
        {"microliters stored as float", "pump_ul_2=12.3456789\r\n",
         [](Config& c) { c.measuredUlPerRev[2] = 12.3456789f; }},
        {"zero microliters keep the old value", "pump_ul_2=0\r\n", [](Config&) {}},
        {"non-numeric microliters keep the old value", "pump_ul_2=abc\r\n", [](Config&) {}},
        {"negative microliters keep the old value", "pump_ul_2=-5\r\n", [](Config&) {}},
        {"infinite microliters keep the old value", "pump_ul_1=1e39\r\n", [](Config&) {}},
        {"entry 7 is ignored", "pump_ul_7=5\r\n", [](Config&) {}},
        {"entry without a number", "pump_ul_3\r\n", [](Config&) {}},
        {"enable yes is 0", "enable_pump_ul=1\r\nenable_pump_ul=yes\r\n", [](Config&) {}},
        {"enable 1", "ENABLE_PUMP_UL=1\r\n", [](Config& c) { c.useMeasuredUlPerRev = 1; }},
        {"backlash enable", "bl_enable=1\r\n", [](Config& c) { c.backlashEnabled = 1; }},
        {"backlash value", "bl_value=0.25\r\n", [](Config& c) { c.backlashUl = 0.25; }},
        {"negative backlash is 0", "bl_value= -2.5\r\n", [](Config& c) { c.backlashUl = 0.0; }},
        {"non-numeric backlash is 0", "bl_value=abc\r\n", [](Config& c) { c.backlashUl = 0.0; }},
        {"infinite backlash is 0", "bl_value=1e999\r\n", [](Config& c) { c.backlashUl = 0.0; }},
        {"last repeated key wins", "com_pump=1\r\ncom_pump=2\r\n",
         [](Config& c) { c.pumpPortIndex = 2; }},
        {"unknown lines ignored", "hello=1\r\ncom_pumpx=4\r\n#pump=2\r\n", [](Config&) {}},
        {"unterminated last line ignored", "com_pump=3\r\ncom_valve=4",
         [](Config& c) { c.pumpPortIndex = 3; }},
        {"bare LF, bare CR and blank lines", "\r\n\ncom_pump=1\n\n\rcom_valve=2\r",
         [](Config& c) {
             // CR LF, LF alone and CR alone each end a line. The last CR therefore completes
             // com_valve=2, unlike the case above whose last line has no ending and is ignored.
             c.pumpPortIndex = 1;
             c.valvePortIndex = 2;
         }},
        {"a 100-character line keeps 79", cutLine + "\r\ncom_valve=5\r\n",
         [](Config& c) {
             c.pumpPortIndex = 1;
             c.valvePortIndex = 5;
         }},
    };
    for (const ReadCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        // The cases share one process, so without the reset a value from the previous file would
        // remain where this one sets nothing.
        plixa::testing::resetSharedState();
        writeFile("setup.txt", rc.file);
        loadSettings();
        Config expected;
        rc.change(expected);
        EXPECT_EQ(Config::current(), expected);
    }
}

// Each setting differs from its default, so a key that is skipped on reading or writing shows up
// in the file comparison.
TEST_F(SettingsTest, LoadThenSaveRoundTrips) {
    const std::string file =
        "com_pump=3\r\n"
        "com_valve=12\r\n"
        "gearbox=2\r\n"
        "pump=3\r\n"
        "pump_ul_0=4.1000\r\n"
        "pump_ul_1=99.2500\r\n"
        "pump_ul_2=630.0000\r\n"
        "pump_ul_3=751.1250\r\n"
        "enable_pump_ul=1\r\n"
        "bl_enable=1\r\n"
        "bl_value=0.12500000\r\n";
    writeFile("setup.txt", file);
    loadSettings();
    Config loaded = Config::current();
    EXPECT_EQ(loaded.valvePortIndex, 12);
    // 751.125 is 751 + 1/8, which a float holds exactly, so comparing for equality is sound.
    EXPECT_EQ(loaded.measuredUlPerRev[3], 751.125f);
    saveSettings();
    EXPECT_EQ(readFile("setup.txt"), file);
}

TEST_F(SettingsTest, OutOfRangeCharactersSurviveTheRoundTrip) {
    // A bare "pump=" line stores -48, which is written back as a NUL byte and read as -48 again.
    writeFile("setup.txt", "pump=\r\ngearbox=\xC8\r\nenable_pump_ul=1\r\n");
    loadSettings();
    // Set directly in memory, because the file can only yield 0 or 1. Any non-zero value is
    // expected to be saved as 1.
    instrumentState.config.useMeasuredUlPerRev = 5;
    saveSettings();
    std::string saved = readFile("setup.txt");
    // The length 10 has to be given: the literal contains a NUL byte, at which a string built
    // without a length would end. The count is 2 for CR LF, 5 for "pump=", 1 for the NUL and 2 for
    // CR LF.
    EXPECT_NE(saved.find(std::string("\r\npump=\0\r\n", 10)), std::string::npos);
    // The way back of the reading rule: -104 + 48 = -56, which is byte 0xC8 again.
    EXPECT_NE(saved.find("\r\ngearbox=\xC8\r\n"), std::string::npos);
    EXPECT_NE(saved.find("\r\nenable_pump_ul=1\r\n"), std::string::npos);
    Config before = Config::current();
    // The reset makes sure that the values compared below come from the file and not from what was
    // still in memory.
    plixa::testing::resetSharedState();
    loadSettings();
    // The 5 was written as 1, so this is the one field that does not come back as it was.
    before.useMeasuredUlPerRev = 1;
    EXPECT_EQ(Config::current(), before);
}

TEST_F(SettingsTest, SaveGoesBackToTheStartDirectoryHoweverLong) {
    // Far beyond the 120 characters a fixed buffer would have held.
    fs::path deep = dir_;
    // Eight names of 40 characters with their separators add 328 characters to the path, while
    // each single name stays well within the usual limit of 255.
    for (int i = 0; i < 8; ++i) {
        deep /= std::string(40, static_cast<char>('a' + i));
    }
    fs::create_directories(deep);
    fs::current_path(deep);
    // There is no file in the deep folder, so this call records the folder and sets the model to
    // 0, which is why "pump=0" is expected below.
    loadSettings();
    ASSERT_EQ(startDirectory, deep.string());
    fs::current_path(dir_);
    instrumentState.config.pumpPortIndex = 4;
    saveSettings();
    std::string expected = defaultFile;
    // Eleven characters are replaced by ten, which shifts all that follows, so the next position
    // is searched for only after this. The search for "pump=1" cannot stop at this first line, as
    // that now reads "pump=4".
    expected.replace(0, 11, "com_pump=4");
    expected.replace(expected.find("pump=1"), 6, "pump=0");
    EXPECT_EQ(readFile(deep / "setup.txt"), expected);
    EXPECT_FALSE(fs::exists(dir_ / "setup.txt"));
}

TEST_F(SettingsTest, FailedWriteKeepsThePreviousFile) {
    const std::string previous = "com_pump=7\r\n";
    writeFile("setup.txt", previous);
    loadSettings();
    // A file size limit makes the write fail part way, as a full disk would.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG instead, whose text is the "File too large" expected
    // below.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    // 20 bytes is less than the full settings file needs. Only the soft limit is lowered, so an
    // ordinary user can raise it again afterwards.
    tiny.rlim_cur = 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // A text that no save produces, so the check below also proves that the reason was filled in.
    std::string failure = "unset";
    saveSettings(&failure);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and signal handler are put back before the first check, because they act on the whole
    // process, including a test report written to a file.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(readFile("setup.txt"), previous);
    // The part of the new file that could still be written has been removed again.
    EXPECT_TRUE(strayFiles().empty());
    EXPECT_EQ(failure, (dir_ / "setup.txt").string() + ": File too large");

    // A name taken by a folder cannot be replaced either; a good save clears the reason.
    fs::remove("setup.txt");
    fs::create_directory("setup.txt");
    saveSettings(&failure);
    EXPECT_EQ(failure, (dir_ / "setup.txt").string() + ": not a regular file");
    fs::remove("setup.txt");
    saveSettings(&failure);
    // The successful save has to empty the string, which still held the reason of the failed one.
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(fs::is_regular_file("setup.txt"));
}

// Root in a sticky folder that everyone may write: the links another user put there lead
// neither the save nor the lock to a file of that user's choosing.
TEST_F(SettingsTest, AnotherUsersLinksInASharedFolderAreRefused) {
    // Changing the owner of a link needs root, and the case depends on links that belong to
    // someone else.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may give a link to another user";
    }
    constexpr uid_t nobody = 65534;
    fs::create_directory(dir_ / "victim");
    const fs::path victim = dir_ / "victim" / "important.conf";
    writeFile(victim, "keep");
    const fs::path shared = dir_ / "shared";
    fs::create_directory(shared);
    // Mode 01777 is that of /tmp: everyone may create entries, and the sticky bit keeps users from
    // removing those of others.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    fs::create_symlink(victim, shared / "setup.txt");
    // The target does not exist, so opening the lock file through this link would create it. The
    // check for "made" at the end catches that.
    fs::create_symlink(dir_ / "victim" / "made", shared / ".setup.txt.lock");
    for (const char* name : {"setup.txt", ".setup.txt.lock"}) {
        // lchown changes the link itself. chown would follow it, handing over the victim file in
        // one case and failing on the missing target in the other.
        ASSERT_EQ(::lchown((shared / name).c_str(), nobody, nobody), 0);
    }
    fs::current_path(shared);
    loadSettings();

    std::string why;
    // The lock reports a link whatever its owner, while the save below names the other user as its
    // reason.
    EXPECT_EQ(lockSettingsFolder(why), SettingsLock::unavailable);
    EXPECT_EQ(why,
              "cannot lock this folder (.setup.txt.lock): it is a link, which is not "
              "followed; remove it");
    std::string failure;
    saveSettings(&failure);
    EXPECT_EQ(
        failure,
        shared.string() + "/setup.txt: another user's link in a shared folder; it is not followed");
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_FALSE(fs::exists(dir_ / "victim" / "made"));
    // Only the two links remain: the refused save left no temporary file, and neither link was
    // removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), {}), 2);
}

// The warning names the reason the lock file could not be made, not the failed fallback's.
TEST_F(SettingsTest, LockWarningGivesTheRealReason) {
    fs::create_directory("locked");
    const fs::path locked = dir_ / "locked";
    // Returns a bool instead of using the test macros, because it may run in a forked child, where
    // a failed check would not reach the parent's results.
    const auto attempt = [] {
        std::string why;
        const SettingsLock lock = lockSettingsFolder(why);
        return lock == SettingsLock::unavailable &&
               why == "cannot lock this folder (.setup.txt.lock): Permission denied";
    };
    ::chmod(locked.c_str(), 0555);
    fs::current_path(locked);
    bool refused = false;
    if (::geteuid() != 0) {
        refused = attempt();
    } else {
        // Root may write anywhere: the attempt runs as an ordinary user.
        const pid_t child = ::fork();
        // The group is changed first, since after setuid the process no longer has the right to do
        // so. The child inherits the current folder, which matters because mkdtemp made the folder
        // above accessible to its owner only. _exit skips the exit handlers and the output buffers
        // copied from the parent.
        if (child == 0) {
            ::_exit(::setgid(65534) == 0 && ::setuid(65534) == 0 && attempt() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child that was killed by a signal or could not change its user also counts as not
        // refused.
        refused = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    fs::current_path(dir_);
    ::chmod(locked.c_str(), 0755);
    EXPECT_TRUE(refused);
    // The refused attempt created no file, neither the lock nor a substitute for it.
    EXPECT_TRUE(fs::is_empty(locked));
}

TEST_F(SettingsTest, OutputIgnoresACommaLocale) {
    // Which locales are installed differs between systems, so several spellings are tried and the
    // first with a decimal comma is used.
    const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8",
                                "de_DE",       "fr_FR",      "ru_RU.UTF-8", "nl_NL.UTF-8"};
    // Copied into a string, because later setlocale calls may overwrite the buffer that the
    // returned pointer refers to.
    std::string old = std::setlocale(LC_NUMERIC, nullptr);
    bool found = false;
    for (const char* name : candidates) {
        // A successful call has already switched the locale, even when its decimal point turns out
        // not to be a comma. That is why the old one is also restored before the skip.
        if (std::setlocale(LC_NUMERIC, name) != nullptr &&
            std::string(std::localeconv()->decimal_point) == ",") {
            found = true;
            break;
        }
    }
    if (!found) {
        std::setlocale(LC_NUMERIC, old.c_str());
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    instrumentState.config.backlashUl = 2.5;
    saveSettings();
    // Restored before the check, so that a failure cannot leave the comma locale to the tests that
    // follow.
    std::setlocale(LC_NUMERIC, old.c_str());
    std::string expected = defaultFile;
    // Both texts have 19 characters, the nine of the key and ten of the number; a comma in any
    // number of the file would fail the comparison.
    expected.replace(expected.find("bl_value=1.00000000"), 19, "bl_value=2.50000000");
    EXPECT_EQ(readFile("setup.txt"), expected);
}

}  // namespace
}  // namespace plixa
