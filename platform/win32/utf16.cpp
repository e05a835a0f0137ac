/*
 * Converts text between UTF-8 and UTF-16 by calling the Win32 conversion twice, first to measure
 * and then to fill a string of that size. The way to UTF-16 is strict and fails on malformed
 * input, while the way to UTF-8 substitutes what it cannot convert. systemMessage builds on toUtf8
 * to turn an error code into text.
 */
#include "platform/win32/utf16.h"

#include <climits>
#include <cstdio>

namespace plixa::win32 {

bool toUtf16(std::string_view utf8, std::wstring& out) {
    out.clear();
    if (utf8.empty()) {
        return true;
    }
    if (utf8.size() > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    const int size = static_cast<int>(utf8.size());
    // The length is passed explicitly, so no terminator is counted or written: the two bytes of
    // "é" give n = 1.
    const int n =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (n <= 0) {
        return false;
    }
    out.resize(static_cast<std::size_t>(n));
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, out.data(), n) !=
        n) {
        out.clear();
        return false;
    }
    return true;
}

std::wstring toUtf16(std::string_view utf8) {
    std::wstring out;
    // The result can be dropped because every failure leaves out empty.
    toUtf16(utf8, out);
    return out;
}

std::string toUtf8(std::wstring_view utf16) {
    if (utf16.empty() || utf16.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    const int size = static_cast<int>(utf16.size());
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

std::string systemMessage(DWORD error) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system stores the address of its own buffer in text, hence the
    // cast; LocalFree must release it.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (n > 0 && text != nullptr) {
        message = toUtf8(std::wstring_view(text, n));
    }
    if (text != nullptr) {
        ::LocalFree(text);
    }
    // Full stops and spaces go too, so "Access is denied.\r\n" fits inside a longer sentence.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) {
        char fallback[32];
        std::snprintf(fallback, sizeof fallback, "error %lu", static_cast<unsigned long>(error));
        message = fallback;
    }
    return message;
}

}  // namespace plixa::win32
