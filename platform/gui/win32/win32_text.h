#pragma once
// Window texts are UTF-8 in the program and UTF-16 at the Win32 calls. A byte that is not part
// of a UTF-8 sequence is taken as the Latin-1 letter of that value, so that no text the program
// hands a window is lost on the way.

#include <string>
#include <string_view>

namespace plixa::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// Cut to capacity - 1 bytes on a character boundary, always terminated; the length copied.
std::size_t copyUtf8(const std::string& text, char* buffer, std::size_t capacity);

}  // namespace plixa::win32
