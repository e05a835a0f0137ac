#include "platform/thread_name.h"

#include <pthread.h>

#include <array>
#include <cstring>

namespace plixa {

void nameThisThread(const char* name) {
    std::array<char, 16> cut{};  // Linux refuses a longer name outright
    std::strncpy(cut.data(), name, cut.size() - 1);
    pthread_setname_np(pthread_self(), cut.data());
}

}  // namespace plixa
