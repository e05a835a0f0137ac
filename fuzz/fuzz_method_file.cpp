// .pmf method files: whatever the reader accepts, writing it and reading it back gives the same
// rows and the same bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/common.h"
#include "method/method_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace plixa;
    const fuzz::InScratchFolder scratch;
    fuzz::resetState();
    fuzz::writeFile("in.pmf", std::string(reinterpret_cast<const char*>(data), size));
    const int rows = loadMethodFile("in.pmf");
    if (rows <= 0) {
        return 0;
    }
    if (saveMethodFile("first.pmf", rows) != 1) {
        fuzz::fail("saving what was read");
    }
    fuzz::resetState();
    if (loadMethodFile("first.pmf") != rows) {
        fuzz::fail("reading back what was written", fuzz::readFile("first.pmf"));
    }
    if (saveMethodFile("second.pmf", rows) != 1) {
        fuzz::fail("saving again");
    }
    if (fuzz::readFile("first.pmf") != fuzz::readFile("second.pmf")) {
        fuzz::fail("method round trip",
                   fuzz::readFile("first.pmf") + "\n---\n" + fuzz::readFile("second.pmf"));
    }
    return 0;
}
