// What only the Win32 half does: the read-only mark, and the system's wide file names.

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/win32/utf16.h"

namespace plixa {
namespace {

// Checks replaceFile against a read-only target and a non-ASCII name, then the UTF-8 and UTF-16
// helpers by themselves. Each file test works in its own scratch folder, made before it and
// removed after it. Paths go to replaceFile as UTF-8, while the tests ask Win32 about the same
// file by its wide name.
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
        // A fatal failure here keeps the test body from running, so no path is built from an empty
        // folder name.
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { removeTree(folder_); }

    std::string folder_;
};

TEST_F(Win32FileTest, AReadOnlyTargetIsRefusedAndLeftWhole) {
    const std::string path = folder_ + "\\setup.txt";
    ASSERT_TRUE(replaceFile(path, "old\r\n"));
    const std::wstring wide = win32::toUtf16(path);
    // Windows does not delete a read-only file, so the test resets the attribute at its end,
    // before TearDown removes the folder.
    ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
    int error = 0;
    EXPECT_FALSE(replaceFile(path, "new\r\n", &error));
    // The error is reported as an errno value, not as the Win32 code.
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(readAll(path), "old\r\n");
    // Nothing but the file itself is left in the folder.
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((win32::toUtf16(folder_) + L"\\*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    int entries = 0;
    do {
        const std::wstring name = found.cFileName;
        // The wildcard also matches the folder's own two dot entries; a leftover temporary file
        // would raise the count to 2.
        if (name != L"." && name != L"..") {
            ++entries;
            EXPECT_EQ(name, L"setup.txt");
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    EXPECT_EQ(entries, 1);
    ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Win32FileTest, TheSystemSeesTheNameInUtf16) {
    const std::string path = folder_ + "\\Sp\xc3\xbclung.pmf";
    ASSERT_TRUE(replaceFile(path, "x\r\n"));
    // The file name is spelled out wide here, so a wrong conversion of it cannot hide on both
    // sides of the check.
    const std::wstring wide = win32::toUtf16(folder_) + L"\\Sp\u00fclung.pmf";
    EXPECT_NE(::GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(win32::toUtf8(L"Sp\u00fclung"), "Sp\xc3\xbclung");
}

TEST(Utf16Test, BytesThatAreNotUtf8AreRefused) {
    // Starts non-empty so that the check below proves a refused conversion clears it.
    std::wstring out = L"kept?";
    EXPECT_FALSE(win32::toUtf16("Sp\xfclung", out));  // Latin-1, not UTF-8
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(replaceFile(std::string("Sp\xfclung.pmf"), "x"));
}

TEST(Utf16Test, SystemMessagesAreTextWithoutTheLineBreak) {
    const std::string text = win32::systemMessage(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(win32::systemMessage(0x2000'0123u).rfind("error ", 0), 0u);
}

}  // namespace
}  // namespace plixa
