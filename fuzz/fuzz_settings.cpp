// setup.txt: load, save, load again gives the same bytes, for every input whose values the file
// format can hold.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/settings.h"
#include "fuzz/common.h"

namespace plixa {
namespace {

// Loads setup.txt into fresh records and returns what a save then writes.
std::string loadThenSave() {
    fuzz::resetState();
    loadSettings();
    saveSettings();
    return fuzz::readFile("setup.txt");
}

// The values the format cannot carry back: a measured figure above 0 but below 0.00005 is
// written as 0.0000, which the reader refuses as no calibration; a backlash of 1e70 or more
// gives a line wider than the reader's 79 characters.
bool outsideTheFormat() {
    const InstrumentConfig& config = instrumentState.config;
    for (const auto& measured : config.measuredUlPerRev) {
        const double v = static_cast<double>(measured.load());
        if (v > 0.0 && v < 0.00005) {
            return true;
        }
    }
    return config.backlashUl.load() >= 1e70;
}

}  // namespace
}  // namespace plixa

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace plixa;
    const fuzz::InScratchFolder scratch;
    fuzz::writeFile("setup.txt", std::string(reinterpret_cast<const char*>(data), size));
    const std::string first = loadThenSave();
    if (outsideTheFormat()) {
        return 0;
    }
    const std::string second = loadThenSave();
    if (first != second) {
        fuzz::fail("settings round trip", "first save:\n" + first + "\nsecond save:\n" + second);
    }
    return 0;
}
