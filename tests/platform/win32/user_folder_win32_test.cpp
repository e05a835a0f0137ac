// The Start-menu entries start PLIXA in the user's roaming application data, the folder that
// follows the user from computer to computer, not the local one nor the installing user's.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/user_folder.h"
#include "platform/win32/utf16.h"

namespace plixa {
namespace {

TEST(UserFolderTest, IsInTheRoamingApplicationData) {
    const wchar_t* appData = _wgetenv(L"APPDATA");
    ASSERT_NE(appData, nullptr);
    std::string why;
    EXPECT_EQ(userDataFolder("bench", why), win32::toUtf8(appData) + "\\PLIXA\\bench") << why;
}

}  // namespace
}  // namespace plixa
