#pragma once
// Plain decimal digits, as the simulated instruments and plixa-sim's options take them.

#include <cstddef>
#include <string_view>

namespace plixa {

// True when s is 1..maxDigits decimal digits (no sign, no blanks); value is then set.
inline bool parseDigits(std::string_view s, std::size_t maxDigits, int& value) {
    if (s.empty() || s.size() > maxDigits) {
        return false;
    }
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

}  // namespace plixa
