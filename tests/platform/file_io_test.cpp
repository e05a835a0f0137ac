#include "platform/file_io.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace plixa {
namespace {

namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void put(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
}

bool replace(const fs::path& path, const std::string& bytes, int* error = nullptr,
             std::string* reason = nullptr) {
    return replaceFile(path.string(), bytes, error, reason);
}

// The names in the folder, sorted.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

// A pid that certainly ran and certainly no longer does.
pid_t deadPid() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

class ReplaceFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/plixa-file-io-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Runs body in a child process as an ordinary user (nobody when this runs as root, as in
    // CI, where every file is writable); the folder is that user's. The child's exit code.
    int asOrdinaryUser(const std::function<int()>& body) {
        const bool root = ::geteuid() == 0;
        if (root && ::chown(dir_.c_str(), nobody, nobody) != 0)
            return 100;
        const pid_t child = ::fork();
        if (child == 0) {
            if (root &&
                (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
                ::_exit(101);
            ::_exit(body());
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 102;
    }

    fs::path dir_;
};

TEST_F(ReplaceFileTest, WriteProtectedFileIsRefusedForAnOrdinaryUser) {
    const fs::path file = dir_ / "setup.txt";
    const fs::path method = dir_ / "run.pmf";
    const int code = asOrdinaryUser([&] {
        put(file, "old", 0444);
        put(method, "steps", 0644);
        int error = 0;
        if (replace(file, "new", &error))
            return 1;
        if (error != EACCES)
            return 2;
        if (contents(file) != "old" ||
            names(dir_) != std::vector<std::string>{"run.pmf", "setup.txt"})
            return 3;
        // A writable file beside it is still replaced, keeping its bits.
        if (!replace(method, "new steps") || contents(method) != "new steps")
            return 4;
        struct stat info {};
        if (::stat(method.c_str(), &info) != 0 || (info.st_mode & 07777) != 0644)
            return 5;
        // A folder the user may not write refuses a new file with its reason.
        ::chmod(dir_.c_str(), 0555);
        error = 0;
        const bool created = replace(dir_ / "fresh.pmf", "x", &error);
        ::chmod(dir_.c_str(), 0755);
        return created ? 6 : error != EACCES ? 7 : 0;
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ReplaceFileTest, OwnerGroupAndBitsAreKeptWherePermitted) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another owner";
    const fs::path file = dir_ / "setup.txt";
    put(file, "old", 0640);
    ASSERT_EQ(::chown(file.c_str(), 1234, 5678), 0);
    ASSERT_TRUE(replace(file, "new"));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 5678u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(contents(file), "new");
}

TEST_F(ReplaceFileTest, SymbolicLinksSurviveAndTheirTargetIsReplaced) {
    fs::create_directory(dir_ / "store");
    put(dir_ / "store" / "real.txt", "old", 0600);
    struct Case {
        const char* name;
        std::string target;  // what the link holds
    };
    const Case cases[] = {
        {"relative.txt", "store/real.txt"},
        {"absolute.txt", (dir_ / "store" / "real.txt").string()},
        {"chained.txt", "relative.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_symlink(c.target, dir_ / c.name);
        const std::string bytes = std::string("through ") + c.name;
        ASSERT_TRUE(replace(dir_ / c.name, bytes));
        EXPECT_TRUE(fs::is_symlink(dir_ / c.name));
        EXPECT_EQ(fs::read_symlink(dir_ / c.name), c.target);
        EXPECT_EQ(contents(dir_ / "store" / "real.txt"), bytes);
        EXPECT_EQ(fs::status(dir_ / "store" / "real.txt").permissions(),
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(names(dir_ / "store"), std::vector<std::string>{"real.txt"});

    // A dangling link makes the file it names; a loop fails and leaves nothing behind.
    fs::create_symlink("store/made.txt", dir_ / "dangling.txt");
    ASSERT_TRUE(replace(dir_ / "dangling.txt", "made"));
    EXPECT_EQ(contents(dir_ / "store" / "made.txt"), "made");
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.txt"));
    fs::create_symlink("loop-b", dir_ / "loop-a");
    fs::create_symlink("loop-a", dir_ / "loop-b");
    int error = 0;
    EXPECT_FALSE(replace(dir_ / "loop-a", "x", &error));
    EXPECT_EQ(error, ELOOP);
}

// In a sticky folder that everyone may write (/tmp), another user's link must not lead a save
// (root's, here) to a file of that user's choosing; links of this user or of the folder's owner
// still work, and elsewhere links are followed as before.
TEST_F(ReplaceFileTest, OtherUsersLinksInASharedFolderAreNotFollowed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give a link to another user";
    const fs::path victim = dir_ / "victim" / "important.conf";
    fs::create_directory(dir_ / "victim");
    struct Case {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool dangling;  // the link names a file that does not exist yet
        bool followed;
    };
    const Case cases[] = {
        {"another user's link", 01777, 0, nobody, false, false},
        {"another user's dangling link", 01777, 0, nobody, true, false},
        {"this user's link", 01777, 0, 0, false, true},
        {"the folder owner's link", 01777, nobody, nobody, false, true},
        {"a folder that is not sticky", 0777, 0, nobody, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path shared = dir_ / "shared";
        fs::create_directory(shared);
        ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
        ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, 0), 0);
        fs::remove(victim);
        if (!c.dangling)
            put(victim, "keep");
        const fs::path link = shared / "setup.txt";
        fs::create_symlink(victim, link);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);

        int error = 0;
        std::string reason;
        EXPECT_EQ(replace(link, "new", &error, &reason), c.followed) << reason;
        const int errnoAfter = errno;
        EXPECT_EQ(contents(victim), c.followed ? "new" : c.dangling ? "" : "keep");
        EXPECT_EQ(fs::exists(victim), c.followed || !c.dangling);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(names(shared), std::vector<std::string>{"setup.txt"});
        if (!c.followed) {
            EXPECT_EQ(error, EACCES);
            EXPECT_EQ(errnoAfter, EACCES);  // for callers that only look there
            EXPECT_EQ(reason, "another user's link in a shared folder; it is not followed");
        }
        fs::remove_all(shared);
    }

    // Reached through a link of this user's own, the shared folder's rule still holds.
    const fs::path shared = dir_ / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    put(victim, "keep");
    fs::create_symlink(victim, shared / "setup.txt");
    ASSERT_EQ(::lchown((shared / "setup.txt").c_str(), nobody, nobody), 0);
    fs::create_symlink(shared / "setup.txt", dir_ / "mine.txt");
    std::string reason;
    EXPECT_FALSE(replace(dir_ / "mine.txt", "new", nullptr, &reason));
    EXPECT_EQ(reason, (shared / "setup.txt").string() +
                          ": another user's link in a shared folder; it is not followed");
    EXPECT_EQ(contents(victim), "keep");
}

TEST_F(ReplaceFileTest, TemporaryFilesOfEndedSavesAreRemoved) {
    const std::string dead = std::to_string(deadPid());
    const std::string alive = std::to_string(::getpid());
    const std::string parent = std::to_string(::getppid());
    for (const std::string& name : std::vector<std::string>{
             "setup.txt." + dead + "-0.tmp", "setup.txt." + dead + "-17.tmp",
             "setup.txt." + alive + "-900.tmp", "setup.txt." + parent + "-3.tmp",
             "setup.txt." + dead + "-x.tmp", "setup.txt." + dead + "-1.tmp.bak",
             "setup.txt.0-1.tmp", "other.txt." + dead + "-0.tmp", "setup.txt"})
        put(dir_ / name, "left");
    fs::create_directory(dir_ / ("setup.txt." + dead + "-5.tmp"));
    // In a shared folder a look-alike of another user's is not this program's to remove.
    const std::string othersTemp = "setup.txt." + dead + "-2.tmp";
    const bool root = ::geteuid() == 0;
    if (root) {
        put(dir_ / othersTemp, "theirs");
        ASSERT_EQ(::chown((dir_ / othersTemp).c_str(), nobody, nobody), 0);
    }

    ASSERT_TRUE(replace(dir_ / "setup.txt", "saved"));
    std::vector<std::string> expected = {
        "other.txt." + dead + "-0.tmp",     "setup.txt",
        "setup.txt." + dead + "-1.tmp.bak", "setup.txt." + dead + "-5.tmp",
        "setup.txt." + dead + "-x.tmp",     "setup.txt." + alive + "-900.tmp",
        "setup.txt." + parent + "-3.tmp",   "setup.txt.0-1.tmp",
    };
    if (root)
        expected.push_back(othersTemp);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(dir_), expected);
    EXPECT_EQ(contents(dir_ / "setup.txt"), "saved");
}

}  // namespace
}  // namespace plixa
