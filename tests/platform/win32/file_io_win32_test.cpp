// What only the Win32 half does: the read-only mark, and the system's wide file names.

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/win32/utf16.h"

namespace plixa {
namespace {

// The result of readRegularFile is dropped, so a path it refuses before handing over a chunk reads
// as an empty string. The tests here compare with text that is not empty, so such a refusal still
// shows as a mismatch.
std::string readAll(const std::string& path) {
    std::string bytes;
    readRegularFile(path, [&bytes](std::string_view chunk) {
        bytes.append(chunk);
        return true;
    });
    return bytes;
}

class Win32FileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = makeTemporaryFolder("plixa-win32-");
        // A fatal failure here makes gtest skip the test body, so no test builds paths on an empty
        // folder name; TearDown still runs.
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { removeTree(folder_); }

    std::string folder_;
};

TEST_F(Win32FileTest, AReadOnlyTargetIsRefusedAndLeftWhole) {
    const std::string path = folder_ + "\\setup.txt";
    ASSERT_TRUE(replaceFile(path, "old\r\n"));
    const std::wstring wide = win32::toUtf16(path);
    ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
    int error = 0;
    EXPECT_FALSE(replaceFile(path, "new\r\n", &error));
    // The caller gets an errno value here, not the number GetLastError would give.
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(readAll(path), "old\r\n");
    // Nothing but the file itself is left in the folder.
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((win32::toUtf16(folder_) + L"\\*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    int entries = 0;
    // FindFirstFileW has already filled in the first entry, so the body must run before
    // FindNextFileW is asked for another.
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            ++entries;
            EXPECT_EQ(name, L"setup.txt");
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    // The loop alone would also pass on an empty folder; the count shows that setup.txt is still
    // there.
    EXPECT_EQ(entries, 1);
    ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Windows opens a device for these whatever the folder and the extension: each writer refuses
// them without opening them, and names that only look alike stay files.
TEST_F(Win32FileTest, DeviceNamesAndPathsAreNoFiles) {
    const std::string inFolder = folder_ + "\\";
    // Case, extensions, a space before the dot and a stream suffix must not hide a device:
    // com9.tar.gz counts as com9, "COM1 .pmf" as COM1.
    const std::vector<std::string> devices{
        "COM1.pmf",    "nul.svg",     "CON.txt",   "AUX",
        "prn.log",     "com9.tar.gz", "LPT1.pmf",  "lpt9",
        "CONIN$",      "conout$.txt", "COM1 .pmf", "Nul:stream",
        "\\\\.\\COM1", "\\\\.\\NUL",  "//./nul",   "\\\\?\\GLOBALROOT\\Device\\Null",
    };
    for (const std::string& name : devices) {
        for (const std::string& path : {name, inFolder + name}) {
            // Names that begin with a slash or backslash are full device paths and mean something
            // else behind a folder, so they are tried only alone: twelve names twice and four once
            // make 28 paths.
            if (path != name && (name[0] == '\\' || name[0] == '/'))
                continue;
            SCOPED_TRACE(path);
            std::string reason;
            EXPECT_FALSE(replaceFile(path, "x", nullptr, &reason));
            EXPECT_EQ(reason, notRegularFileReason);
            AppendedFile log;
            // Cleared so that the text left by replaceFile cannot satisfy the next check.
            reason.clear();
            EXPECT_FALSE(openAppendFile(path, AppendTarget::fileOrTerminal, log, reason));
            EXPECT_EQ(reason, notRegularFileReason);
            EXPECT_EQ(log.file, nullptr);
            EXPECT_FALSE(readRegularFile(path, [](std::string_view) { return true; }));
        }
    }
    // Each misses a device name narrowly: COM10 has two digits, COM has none, LPT0 has a zero, and
    // the others only begin with CON, NUL or AUX.
    for (const std::string name :
         {"COM10.pmf", "console.txt", "nullable.svg", "COM.pmf", "LPT0.pmf", "auxiliary.log"}) {
        SCOPED_TRACE(name);
        std::string reason;
        EXPECT_TRUE(replaceFile(inFolder + name, "kept\r\n", nullptr, &reason)) << reason;
        EXPECT_EQ(readAll(inFolder + name), "kept\r\n");
    }
    // A drive after \\?\ is a file's path.
    std::string reason;
    EXPECT_TRUE(replaceFile("\\\\?\\" + inFolder + "long.pmf", "x", nullptr, &reason)) << reason;
    // Read back without the prefix, which shows that both spellings reach the same file.
    EXPECT_EQ(readAll(inFolder + "long.pmf"), "x");
}

// The traffic log's file: appended to, and rotated only onto a file or a free name.
TEST_F(Win32FileTest, AppendAndRotateStayOnFiles) {
    const std::string path = folder_ + "\\traffic.log";
    for (const char* part : {"one\r\n", "two\n"}) {
        AppendedFile log;
        std::string reason;
        ASSERT_TRUE(openAppendFile(path, AppendTarget::file, log, reason)) << reason;
        // The size is the one found at opening: 0 for the new file, then 5 for the bytes of
        // "one\r\n". A translated line end would make it 6.
        EXPECT_EQ(log.size, part[0] == 'o' ? 0 : 5);
        std::fputs(part, log.file);
        std::fclose(log.file);
    }
    std::string reason;
    // The refused rotation must leave the log in place, as the next one moves that same file.
    EXPECT_FALSE(rotateFile(path, folder_ + "\\COM1.1", reason));
    EXPECT_NE(reason.find(notRegularFileReason), std::string::npos) << reason;
    ASSERT_TRUE(rotateFile(path, path + ".1", reason)) << reason;
    EXPECT_EQ(readAll(path + ".1"), "one\r\ntwo\n");
    ASSERT_TRUE(replaceFile(path, "new\r\n"));
    ASSERT_TRUE(rotateFile(path, path + ".1", reason)) << reason;  // the older one goes
    EXPECT_EQ(readAll(path + ".1"), "new\r\n");
    ASSERT_TRUE(makeFolders(folder_ + "\\folder", reason));
    AppendedFile log;
    EXPECT_FALSE(openAppendFile(folder_ + "\\folder", AppendTarget::file, log, reason));
    EXPECT_EQ(reason, notRegularFileReason);
}

TEST_F(Win32FileTest, TheSystemSeesTheNameInUtf16) {
    const std::string path = folder_ + "\\Sp\xc3\xbclung.pmf";
    ASSERT_TRUE(replaceFile(path, "x\r\n"));
    // The letter is written as a UTF-16 unit here, not converted from the UTF-8 path, so a wrong
    // conversion in replaceFile cannot cancel itself out.
    const std::wstring wide = win32::toUtf16(folder_) + L"\\Sp\u00fclung.pmf";
    EXPECT_NE(::GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(win32::toUtf8(L"Sp\u00fclung"), "Sp\xc3\xbclung");
}

TEST(Utf16Test, BytesThatAreNotUtf8AreRefused) {
    // Filled beforehand, so that finding it empty proves the failed conversion cleared it.
    std::wstring out = L"kept?";
    EXPECT_FALSE(win32::toUtf16("Sp\xfclung", out));  // Latin-1, not UTF-8
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(replaceFile(std::string("Sp\xfclung.pmf"), "x"));
}

TEST(Utf16Test, SystemMessagesAreTextWithoutTheLineBreak) {
    const std::string text = win32::systemMessage(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    // A code without a system text still yields a message; rfind from position 0 matches only at
    // the very start.
    EXPECT_EQ(win32::systemMessage(0x2000'0123u).rfind("error ", 0), 0u);
}

}  // namespace
}  // namespace plixa
