#pragma once
// Fixed-capacity texts and the one way the program reads numbers out of text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace plixa {

template <std::size_t N>
using Text = std::array<char, N>;

// Copies at most cap-1 bytes and always terminates; a longer source is cut.
void copyText(char* dst, std::size_t cap, std::string_view src);

template <std::size_t N>
void setText(Text<N>& dst, std::string_view src) {
    copyText(dst.data(), N, src);
}

template <std::size_t N>
std::string_view textView(const Text<N>& t) {
    return std::string_view(t.data(), strnlen(t.data(), N));
}

// Leading blanks, an optional sign and digits; trailing characters are ignored. No digits
// gives 0; values beyond 32 bits saturate rather than wrap.
std::int32_t readLeadingInt(std::string_view text);

// Leading blanks, then the longest leading decimal number (sign, digits, fraction, exponent).
// No number gives 0.0. Hex, "inf" and "nan" are not numbers here, whatever the C library
// would say, and the locale's decimal separator plays no part.
double readLeadingReal(std::string_view text);

// Typed numbers are kept in single precision; a value beyond float's range becomes infinite
// (which every range check refuses) instead of being an undefined conversion.
float narrowToFloat(double value);

}  // namespace plixa
