// The simulated pump's line interpreter and stored programs. Two pumps get the same bytes at the
// same simulated milliseconds: one ticked every millisecond, one woken only when it says
// something is due (as the bench's thread does). Both must say the same bytes at the same
// milliseconds.
//
// Input: bytes for the pump; 0xFF followed by a byte n lets 4n+1 simulated milliseconds pass
// (at most 20 s in all).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/common.h"
#include "sim/sim_pump.h"

namespace {

struct Said {
    std::int64_t atMs;
    std::string bytes;
    bool operator==(const Said&) const = default;
};

void take(plixa::SimOutput& out, std::vector<Said>& said) {
    for (plixa::SimChunk& c : out) {
        said.push_back(Said{c.atMs, std::move(c.bytes)});
    }
    out.clear();
}

class Pair {
  public:
    // Lets time pass to toMs on both.
    void runTo(std::int64_t toMs) {
        for (std::int64_t ms = ticked_.lastMs() + 1; ms <= toMs; ++ms) {
            ticked_.tick(ms, out_);
            take(out_, tickedSaid_);
        }
        while (lazy_.lastMs() < toMs) {
            const std::int64_t wake = std::min(lazy_.nextDueMs(), toMs);
            lazy_.advance(wake, out_);
            for (const plixa::SimChunk& c : out_) {
                if (c.atMs != wake) {
                    plixa::fuzz::fail("lazy pump said something late", c.bytes);
                }
            }
            take(out_, lazySaid_);
        }
    }
    void receive(char byte, std::int64_t ms) {
        ticked_.receive(byte, ms, out_);
        take(out_, tickedSaid_);
        lazy_.receive(byte, ms, out_);
        take(out_, lazySaid_);
    }
    void check() const {
        if (tickedSaid_ != lazySaid_) {
            plixa::fuzz::fail("lazy and ticked pumps differ");
        }
        if (ticked_.state(ticked_.lastMs()).positionCounts !=
            lazy_.state(lazy_.lastMs()).positionCounts) {
            plixa::fuzz::fail("lazy and ticked pumps are at different positions");
        }
    }

  private:
    plixa::SimPump ticked_;
    plixa::SimPump lazy_;
    plixa::SimOutput out_;
    std::vector<Said> tickedSaid_;
    std::vector<Said> lazySaid_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::int64_t maxMs = 20000;
    Pair pumps;
    std::int64_t now = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xff && i + 1 < size) {
            now = std::min(maxMs, now + 4 * std::int64_t{data[++i]} + 1);
            pumps.runTo(now);
            continue;
        }
        pumps.receive(static_cast<char>(data[i]), now);
    }
    pumps.runTo(now + 500);
    pumps.check();
    return 0;
}
