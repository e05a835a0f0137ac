#pragma once
// The calendar time of the operator's time zone, safe to call from any thread.

#include <ctime>

namespace plixa {

std::tm localTime(std::time_t seconds);

}  // namespace plixa
