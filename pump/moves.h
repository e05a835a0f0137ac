#pragma once
// Flow and volume requests in the operator's units turned into pump moves in motor counts.

#include <cstdint>

namespace plixa {

enum class VolumeUnit : std::int32_t { nanoliter = 0, microliter = 1, milliliter = 2 };
enum class TimeUnit : std::int32_t { second = 0, minute = 1, hour = 2 };
// Any value other than aspirate and dispense acts as wash.
enum class PumpDirection : std::int32_t { aspirate = 0, dispense = 1, wash = 2 };

double toMicroliters(double value, VolumeUnit unit);
double toMicrolitersPerSecond(double value, VolumeUnit volumeUnit, TimeUnit timeUnit);

// Runs the pump continuously at the flow until "SL=0".
void slewAtFlow(double flowUlPerSec, PumpDirection direction);
// Moves the pump by the volume at the flow, compensating backlash on a reversal.
void moveVolume(double flowUlPerSec, double volumeUl, PumpDirection direction);

}  // namespace plixa
