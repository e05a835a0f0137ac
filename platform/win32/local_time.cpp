#include "platform/local_time.h"

namespace plixa {

std::tm localTime(std::time_t seconds) {
    std::tm parts{};
    localtime_s(&parts, &seconds);
    return parts;
}

}  // namespace plixa
