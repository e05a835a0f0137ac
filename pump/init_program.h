#pragma once
// The resident program that makes the pump report the start and end of its motions, and the
// worker's step that streams it.

#include <array>
#include <cstdint>

namespace plixa {

constexpr int initProgramRows = 20;
extern const std::array<std::array<char, 24>, initProgramRows> InitProgram;

inline constexpr std::uint16_t initProgressRange = 26;

// Cleared the first time the Init window closes (it then asks for the Test window).
extern std::int32_t reopenTestAfterInit;

// Worker thread, once per cycle after the port steps.
void initStep();

}  // namespace plixa
