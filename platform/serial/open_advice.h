#pragma once
// What an operator can do about a port that would not open, from the reason the opener gave.
// Shared by the windows, `plixa run` and the traffic log, so that all say it in the same words.

#include <string>
#include <string_view>

namespace plixa {

// The reason and what to do, one line: "Permission denied: add your user to the dialout group
// (sudo adduser $USER dialout), then log in again", "held by another program", "no such device:
// is the adapter plugged in?"; another reason as given; empty for none.
std::string openAdvice(std::string_view reason);

// text, and the advice on a line of its own when there is one.
std::string withOpenAdvice(std::string_view text, std::string_view reason);

}  // namespace plixa
