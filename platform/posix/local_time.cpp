#include "platform/local_time.h"

namespace plixa {

std::tm localTime(std::time_t seconds) {
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return parts;
}

}  // namespace plixa
