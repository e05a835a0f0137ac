#pragma once
// The few pump commands the program builds itself, named by index into pumpCommandNames.

#include <array>
#include <string_view>

namespace plixa {

constexpr int pumpCommandCount = 11;
extern const std::array<std::array<char, 6>, pumpCommandCount> pumpCommandNames;

constexpr int pumpVelocity = 0;  // "VM"
constexpr int pumpSlew = 1;      // "SL"
constexpr int pumpMove = 2;      // "MR"
constexpr int pumpStop = 6;      // "SL=0"

// "SL=0" however the operator spaced or cased it: the line that stops the pump.
bool isPumpStopLine(std::string_view line);
// Empties the pump queue, held lines included, after a reply time-out; a stop among them is
// kept in the stop lane, so that it still reaches the pump.
void emptyPumpQueueKeepingStop();

// Lines built here wait while the resident program is downloaded (enqueueOperatorPumpLine).
// Queues the entry's text unchanged on the pump queue; 5, 7 and 8 are refused.
void sendPumpCommand(int index);
// Queues NAME=[-]n with n the magnitude truncated toward zero; 5, 7 and 8 are refused.
void sendPumpAssignment(int index, double magnitude, bool negative);

}  // namespace plixa
