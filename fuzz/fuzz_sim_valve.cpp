// The simulated valve's line interpreter: any bytes, at any times, leave it at a position it has
// and answer only in its own words.
//
// Input: the first byte picks the kind and the number of positions; then bytes for the valve,
// with 0xFF followed by n letting 8n+1 simulated milliseconds pass.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/common.h"
#include "sim/sim_valve.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace plixa;
    if (size == 0) {
        return 0;
    }
    const bool two = (data[0] & 0x80) != 0;
    SimValve valve(two ? SimValveKind::twoPosition : SimValveKind::multiPosition, data[0] & 0x1f,
                   1 + (data[0] >> 5 & 3) * 50);
    SimOutput out;
    std::int64_t now = 0;
    for (std::size_t i = 1; i < size; ++i) {
        const bool step = data[i] == 0xff && i + 1 < size;
        if (step) {
            now += 8 * std::int64_t{data[++i]} + 1;
            valve.tick(now);
        } else {
            valve.receive(static_cast<char>(data[i]), now, out);
        }
        for (const SimChunk& c : out) {
            const std::string& b = c.bytes;
            const bool own = b == SimValve::badCommandReply || b == SimValve::badPositionReply ||
                             (b.rfind("pos ", 0) == 0 && b.size() <= 8 && b.ends_with("\r\n"));
            if (!own || !c.answer) {
                fuzz::fail("valve answered in words not its own", b);
            }
        }
        out.clear();
        // state() copies the recorded lines: look only when time has passed, and at the end
        if (step || i + 1 == size) {
            const SimValveState s = valve.state();
            if (s.position < 1 || s.position > valve.positions() || s.target < 1 ||
                s.target > valve.positions()) {
                fuzz::fail("valve at a position it does not have");
            }
        }
    }
    return 0;
}
