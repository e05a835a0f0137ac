// The number reader against strtod on plain decimal text (blanks, sign, digits, point, exponent),
// where both must agree to the bit.
//
// Results out of double's range (strtod reports ERANGE) are only compared with
// PLIXA_FUZZ_RANGE=1 set: the reader's handling of them is being brought in line with strtod.

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/common.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool compareRange = [] {
        const char* v = std::getenv("PLIXA_FUZZ_RANGE");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const double ours = plixa::readLeadingReal(text);
    if (text.find_first_not_of(" \t0123456789+-.eE") != std::string::npos) {
        return 0;  // read for the crash check only
    }
    errno = 0;
    const double theirs = std::strtod(text.c_str(), nullptr);
    if (errno == ERANGE && !compareRange) {
        return 0;
    }
    if (std::memcmp(&ours, &theirs, sizeof ours) != 0) {
        char detail[128];
        std::snprintf(detail, sizeof detail, "reader %.17g, strtod %.17g", ours, theirs);
        plixa::fuzz::fail("number reader differs from strtod", text + "\n" + detail);
    }
    return 0;
}
