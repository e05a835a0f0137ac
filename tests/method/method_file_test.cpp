#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "method/method_file.h"
#include "method/method_table.h"
#include "tests/support/shared_state.h"

namespace plixa {
namespace {

namespace fs = std::filesystem;
using testing::resetSharedState;
using testing::SharedStateTest;

const std::string header = ";...R7 pump method file...Do not edit!...\r\n";

std::string fixture(const std::string& name) {
    const char* dir = std::getenv("PLIXA_TEST_FIXTURES");
    return std::string(dir != nullptr ? dir : "tests/fixtures") + "/" + name;
}

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string rowText(int i) {
    const MethodRow& r = methodTable[i];
    return std::string(textView(r.actionText)) + "|" + std::string(textView(r.volumeText)) + "|" +
           std::string(textView(r.rateText)) + "|" + std::string(textView(r.waitText)) + "|" +
           std::string(textView(r.eventText));
}

std::vector<std::string> rows(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(rowText(i));
    }
    return out;
}

class MethodFileTest : public SharedStateTest {
  protected:
    void SetUp() override {
        SharedStateTest::SetUp();
        std::string pattern = (fs::temp_directory_path() / "plixa-method-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        fs::remove_all(dir_);
        SharedStateTest::TearDown();
    }
    // Everything in the folder but the named files: a failed save must leave no temp file.
    std::vector<std::string> strayFiles(const std::vector<std::string>& expected) const {
        std::vector<std::string> stray;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            std::string name = entry.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
                stray.push_back(name);
            }
        }
        return stray;
    }
    fs::path dir_;
};

const std::vector<std::string> twoSteps = {"Aspirate|100.0000|500.00|5|false",
                                           "Multi Valve|3|CW|0|true"};

TEST_F(MethodFileTest, ReadsFixtures) {
    struct Case {
        const char* file;
        int count;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"two_steps.pmf", 2, twoSteps},
        {"lf_only.pmf", 2, twoSteps},
        {"cr_only.pmf", 2, twoSteps},
        {"blank_lines.pmf", 2, twoSteps},
        {"unterminated.pmf", 2, twoSteps},
        {"sixth_field.pmf", 1, {"Wash|10.0000|60.00|0|false"}},
        {"long_line.pmf", 1, {"Wash|10.0000|60.00|0|false"}},
        // The event flag cut by the line limit, then to what a table text holds.
        {"long_event.pmf", 1, {"Wash|10.0000|60.00|0|" + std::string(19, 'T')}},
        {"header_only.pmf", 0, {}},
        {"four_fields.pmf", 0, {}},
        {"adjacent_separators.pmf", 0, {}},
        {"long_field.pmf", 0, {}},
        {"nul_field.pmf", 0, {}},
        {"no_such_file.pmf", 0, {}},
    };
    for (const Case& c : cases) {
        resetSharedState();
        EXPECT_EQ(loadMethodFile(fixture(c.file)), c.count) << c.file;
        EXPECT_EQ(rows(c.count), c.rows) << c.file;
        if (c.count > 0) {
            // Nothing is read into the row after the method.
            EXPECT_EQ(rowText(c.count), "||||") << c.file;
        }
    }
}

TEST_F(MethodFileTest, RowCountIsLimitedToTheTable) {
    std::string ninetyNine = header;
    for (int i = 0; i < maxMethodRows; ++i) {
        ninetyNine += "Dispense|" + std::to_string(i) + "|1.00|0|false\r\n";
    }
    writeBytes(dir_ / "99.pmf", ninetyNine);
    EXPECT_EQ(loadMethodFile((dir_ / "99.pmf").string()), maxMethodRows);
    EXPECT_EQ(rowText(maxMethodRows - 1), "Dispense|98|1.00|0|false");

    writeBytes(dir_ / "100.pmf", ninetyNine + "Wash|1|1|1|false\r\n");
    EXPECT_EQ(loadMethodFile((dir_ / "100.pmf").string()), 0);
    // A comment or an unterminated tail after the 99th row does not count as a row.
    writeBytes(dir_ / "tail.pmf", ninetyNine + ";end\r\nWash|1|1|1|false");
    EXPECT_EQ(loadMethodFile((dir_ / "tail.pmf").string()), maxMethodRows);
}

TEST_F(MethodFileTest, OnlyRegularFilesAreRead) {
    // Neither may hang: a FIFO with no writer, a device that never ends.
    const fs::path fifo = dir_ / "pipe.pmf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(loadMethodFile(fifo.string()), 0);
    EXPECT_EQ(loadMethodFile("/dev/zero"), 0);
    EXPECT_EQ(loadMethodFile(dir_.string()), 0);
}

// The reader says why it refused a file, down to the line and the field.
TEST_F(MethodFileTest, ARefusedFileComesWithItsCause) {
    using Cause = MethodFileProblem::Cause;
    std::string hundred = header;
    for (int i = 0; i <= maxMethodRows; ++i) {
        hundred += "Dispense|1|1.00|0|false\r\n";
    }
    struct Case {
        const char* what;
        std::string bytes;  // empty: no file at all
        Cause cause;
        const char* text;
    };
    const Case cases[] = {
        {"missing", "", Cause::notFound, "not found"},
        {"header only", header + ";comment\r\n", Cause::noRows,
         "not a method file: it holds no step rows"},
        {"100 rows", hundred, Cause::tooManyRows,
         "not a method file: more than 99 rows (line 101 is row 100)"},
        {"four fields", header + "\r\nWash|1|1|1|false\nWash|1|1|1\r\n", Cause::tooFewFields,
         "not a method file: line 4 has fewer than five fields"},
        {"adjacent separators", header + "Wash|1||1|false\r\n", Cause::emptyField,
         "not a method file: line 2, field 3 (rate) is empty"},
        {"long wait", header + "Wash|1|1|12345678901234567890|false\r", Cause::fieldTooLong,
         "not a method file: line 2, field 4 (wait) is longer than 19 characters"},
        // The longest wait is taken; one second more would not fit the millisecond count, nor
        // would a figure that the reader holds at its largest value.
        {"wait beyond the longest",
         header + ";note\r\nWash|1|1|2147483|false\r\nWash|1|1|2147484|false\r\n",
         Cause::waitTooLong,
         "not a method file: line 4, field 4 (wait): row 2 waits longer than 2147483 s, the "
         "longest wait a step can hold"},
        {"wait beyond 32 bits", header + "Multi Valve|3|CW| 99999999999 s|false\r\n",
         Cause::waitTooLong,
         "not a method file: line 2, field 4 (wait): row 1 waits longer than 2147483 s, the "
         "longest wait a step can hold"},
    };
    for (const Case& c : cases) {
        resetSharedState();
        const fs::path path = dir_ / "case.pmf";
        fs::remove(path);
        if (!c.bytes.empty()) {
            writeBytes(path, c.bytes);
        }
        MethodFileProblem problem;
        EXPECT_EQ(loadMethodFile(path.string(), &problem), 0) << c.what;
        EXPECT_EQ(problem.cause, c.cause) << c.what;
        EXPECT_EQ(describeMethodFileProblem(problem), c.text) << c.what;
    }

    MethodFileProblem problem;
    EXPECT_EQ(loadMethodFile(dir_.string(), &problem), 0);
    EXPECT_EQ(describeMethodFileProblem(problem), "not a regular file");
    ASSERT_EQ(loadMethodFile(fixture("two_steps.pmf"), &problem), 2);
    EXPECT_EQ(problem.cause, Cause::none);
}

TEST_F(MethodFileTest, AFileThatCannotBeReadSaysTheSystemsReason) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    const fs::path path = dir_ / "locked.pmf";
    writeBytes(path, header + "Wash|1|1|1|false\r\n");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    MethodFileProblem problem;
    EXPECT_EQ(loadMethodFile(path.string(), &problem), 0);
    EXPECT_EQ(describeMethodFileProblem(problem), "not readable (Permission denied)");
}

TEST_F(MethodFileTest, FieldOfNineteenCharactersIsTaken) {
    writeBytes(dir_ / "a.pmf", header + "Dispense|1234567890123456789|1.00|0|false\r\n");
    EXPECT_EQ(loadMethodFile((dir_ / "a.pmf").string()), 1);
    EXPECT_EQ(textView(methodTable[0].volumeText), "1234567890123456789");
}

TEST_F(MethodFileTest, WritesBackByteForByte) {
    ASSERT_EQ(loadMethodFile(fixture("two_steps.pmf")), 2);
    fs::path out = dir_ / "copy.pmf";
    EXPECT_EQ(saveMethodFile(out.string(), 2), 1);
    EXPECT_EQ(readBytes(out), readBytes(fixture("two_steps.pmf")));
    EXPECT_EQ(strayFiles({"copy.pmf"}), std::vector<std::string>{});

    // Rows past the count are not written; saving nothing leaves the header alone.
    EXPECT_EQ(saveMethodFile(out.string(), 0), 1);
    EXPECT_EQ(readBytes(out), header);
}

TEST_F(MethodFileTest, SaveReplacesAndKeepsPermissions) {
    fs::path out = dir_ / "m.pmf";
    writeBytes(out, "old");
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    ASSERT_EQ(loadMethodFile(fixture("sixth_field.pmf")), 1);
    EXPECT_EQ(saveMethodFile(out.string(), 1), 1);
    EXPECT_EQ(readBytes(out), header + "Wash|10.0000|60.00|0|false\r\n");
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(MethodFileTest, FailedSaveLeavesOldFileAndReturnsZero) {
    ASSERT_EQ(loadMethodFile(fixture("two_steps.pmf")), 2);
    fs::path out = dir_ / "m.pmf";
    const std::string old = header + "Wash|1|1|1|false\r\n";
    writeBytes(out, old);

    // The write itself fails part way: a file size limit below the file's size.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 50;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int result = saveMethodFile(out.string(), 2);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readBytes(out), old);
    EXPECT_EQ(strayFiles({"m.pmf"}), std::vector<std::string>{});

    // The rename fails: a folder stands where the file should go.
    fs::create_directory(dir_ / "taken.pmf");
    EXPECT_EQ(saveMethodFile((dir_ / "taken.pmf").string(), 2), 0);
    EXPECT_TRUE(fs::is_directory(dir_ / "taken.pmf"));
    EXPECT_EQ(strayFiles({"m.pmf", "taken.pmf"}), std::vector<std::string>{});

    // The file cannot be created at all.
    EXPECT_EQ(saveMethodFile((dir_ / "missing" / "m.pmf").string(), 2), 0);
    EXPECT_EQ(saveMethodFile(out.string(), maxMethodRows + 1), 0);
    EXPECT_EQ(readBytes(out), old);
}

}  // namespace
}  // namespace plixa
