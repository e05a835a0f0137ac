#pragma once
// What happened on a bench over time, in the terms a timeline picture shows: steps, pump
// moves, valve positions and the waits for an operator's event. A dry run fills it from the
// simulated bench; a real run can fill it from the lines it sent and the replies it got.

#include <string>
#include <vector>

namespace plixa {

enum class TimelineMotion { aspirate, dispense, wash };

struct TimelineStep {
    int pass = 1;
    int row = 1;  // as numbered in the Method window
    double startS = 0.0;
    double endS = 0.0;
};

struct TimelinePumpMove {
    TimelineMotion motion = TimelineMotion::aspirate;
    int row = 1;
    double startS = 0.0;
    double endS = 0.0;
    double volumeUl = 0.0;
};

// The valve stands at `position` from atS on.
struct TimelineValvePoint {
    double atS = 0.0;
    int position = 1;
};

struct TimelineEventWait {
    int pass = 1;
    int row = 1;
    double reachedS = 0.0;
    double releasedS = 0.0;
};

struct Timeline {
    std::string methodName;
    std::string pumpModel;
    std::string gearbox;
    double durationS = 0.0;
    int valvePositions = 16;
    bool twoPositionValve = false;
    std::vector<TimelineStep> steps;
    std::vector<TimelinePumpMove> pumpMoves;
    std::vector<TimelineValvePoint> valvePoints;  // in time order; the first one at 0
    std::vector<TimelineEventWait> eventWaits;
};

}  // namespace plixa
