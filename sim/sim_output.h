#pragma once
// What a simulated instrument hands to its link: byte chunks, each either the answer to one
// received line or output of its own (markers from a running program). Fault modes that act on
// "answers" need the difference.

#include <cstdint>
#include <string>
#include <vector>

namespace plixa {

struct SimChunk {
    std::string bytes;
    bool answer = false;
    std::int64_t atMs = 0;  // the simulated millisecond that produced it
};

using SimOutput = std::vector<SimChunk>;

}  // namespace plixa
