#pragma once
// Texts are UTF-8 inside the program and UTF-16 at the Win32 boundary: every Win32 call takes
// the wide form of a name made here, and every text the system gives back is made UTF-8 here.

#include <windows.h>

#include <string>
#include <string_view>

namespace plixa::win32 {

// False (and out empty) for bytes that are not UTF-8: such a name must not reach a file system
// call as some other name.
bool toUtf16(std::string_view utf8, std::wstring& out);
std::wstring toUtf16(std::string_view utf8);  // empty when not UTF-8
std::string toUtf8(std::wstring_view utf16);

// The system's text for an error code (FormatMessageW), without the trailing line break;
// "error N" when the system has none.
std::string systemMessage(DWORD error);

}  // namespace plixa::win32
