/*
 * Converts text between UTF-8 and UTF-16 and copies UTF-8 into fixed buffers. The conversions do
 * not fail: widen takes what decode rejects one byte at a time, and narrow puts U+FFFD in place of
 * a lone surrogate. A malformed input therefore does not come back from a round trip with the same
 * bytes.
 */
#include "platform/gui/win32/win32_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace plixa::win32 {

namespace {

// The length of the UTF-8 sequence at s[i] and its code point, or 0 when it is not one.
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
    const std::uint8_t lead = b(0);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        out = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is rejected before its missing bytes are read.
    if (i + length > s.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((b(k) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (b(k) & 0x3F);
    }
    // Indexed by sequence length, the smallest code point that needs it. This rejects overlong
    // forms: C0 AF decodes to 0x2F, which is below 0x80.
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    out = value;
    return length;
}

}  // namespace

std::wstring widen(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c = 0;
        std::size_t length = decode(utf8, i, c);
        if (length == 0) {
            // Only the one byte is consumed, so decoding resumes at the next: a lone E9 becomes
            // U+00E9 and the letters after it survive.
            c = static_cast<std::uint8_t>(utf8[i]);
            length = 1;
        }
        i += length;
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper part 0x3D gives D83D and whose lower ten bits
            // 0x200 give DE00.
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (c >> 10));
            out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    return out;
}

std::string narrow(std::wstring_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = static_cast<char16_t>(utf16[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(utf16[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::size_t copyUtf8(const std::string& text, char* buffer, std::size_t capacity) {
    if (capacity == 0)
        return 0;
    // With "aé" (61 C3 A9) and capacity 3, the length starts at 2. The byte at 2 is a
    // continuation, so it steps back to 1 and only "a" is copied.
    std::size_t length = std::min(text.size(), capacity - 1);
    // Never half a character.
    while (length > 0 && length < text.size() &&
           (static_cast<std::uint8_t>(text[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return length;
}

}  // namespace plixa::win32
