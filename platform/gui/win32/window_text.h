#pragma once
// Window texts: UTF-8 in the program, UTF-16 at the Win32 calls (platform/win32/utf16.h). A text
// that is not UTF-8 (a stray byte in an instrument's reply shown in the Terminal) is shown byte
// by byte as Latin-1 rather than lost.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/win32/utf16.h"

namespace plixa::win32 {

inline std::wstring widen(std::string_view utf8) {
    std::wstring out;
    if (toUtf16(utf8, out))
        return out;
    for (char c : utf8)
        out += static_cast<wchar_t>(static_cast<std::uint8_t>(c));
    return out;
}

inline std::string narrow(std::wstring_view utf16) {
    return toUtf8(utf16);
}

// Cut to capacity - 1 bytes on a character boundary, always terminated; the length copied.
inline std::size_t copyUtf8(const std::string& text, char* buffer, std::size_t capacity) {
    if (capacity == 0)
        return 0;
    std::size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
    while (length > 0 && length < text.size() &&
           (static_cast<std::uint8_t>(text[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return length;
}

}  // namespace plixa::win32
