#include "platform/process.h"

#include <csignal>

namespace plixa {

void failWritesPastFileSizeLimit() {
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace plixa
