/*
 * Checks how moveVolume and slewAtFlow turn microliters into pump command lines and when they
 * refuse. Flow and volume are multiplied by countsPerUl, truncated and queued as VM, MR or SL
 * lines, while pumpForward, pumpWashing and pumpBusy record the move. pumpForward carries over
 * from one call to the next and decides whether backlash is added, so the order of calls within a
 * test matters. Amounts below one count are dropped silently; amounts beyond 31 bits bring up a
 * message box. The unit conversions are tested at the end without any shared state.
 */
#include "pump/moves.h"

#include <gtest/gtest.h>

#include <string>

#include "app/instrument_state.h"
#include "pump/calibration.h"
#include "tests/support/attached_ports.h"
#include "tests/support/recording_ui.h"

namespace plixa {
namespace {

using testing::Lines;
using testing::RecordingUi;

class MovesTest : public testing::AttachedPortsTest {
  protected:
    // Set directly instead of through calibrate, so expected counts are easy to work out: 1 ul is
    // 2000 counts. It must follow the base SetUp, which resets the shared state.
    void SetUp() override {
        AttachedPortsTest::SetUp();
        instrumentState.countsPerUl.store(2000.0);
    }

    void enableBacklash(double ul) {
        instrumentState.config.backlashEnabled.store(1);
        instrumentState.config.backlashUl.store(ul);
    }

    // Empties the queue after reading it, so each expectation sees only the lines of the latest
    // call.
    Lines takeLines() {
        Lines lines = pumpLines();
        instrumentState.pumpQueue.clear();
        return lines;
    }
};

TEST_F(MovesTest, VolumeMovesCompensateBacklashOnReversal) {
    enableBacklash(1.5);
    auto& s = instrumentState;

    // 0.5 x 2000 = 1000 for the velocity; 10.25 x 2000 = 20500, plus 1.5 x 2000 = 3000 of
    // backlash, makes 23500. The first dispense counts as a reversal because pumpForward starts at
    // 0.
    moveVolume(0.5, 10.25, PumpDirection::dispense);
    EXPECT_EQ(takeLines(), (Lines{"VM=1000", "MR=23500"}));
    EXPECT_EQ(s.pumpBusy.load(), 1);
    EXPECT_EQ(s.pumpForward.load(), 1);
    EXPECT_EQ(s.pumpWashing.load(), 0);

    moveVolume(0.5, 10.25, PumpDirection::dispense);
    EXPECT_EQ(takeLines(), (Lines{"VM=1000", "MR=20500"}));

    // Backlash lengthens the move in its own direction: -(20500 + 3000) = -23500.
    moveVolume(0.5, 10.25, PumpDirection::aspirate);
    EXPECT_EQ(takeLines(), (Lines{"VM=1000", "MR=-23500"}));
    EXPECT_EQ(s.pumpForward.load(), 0);

    // A slew has no distance to lengthen, so a reversal adds nothing here: 0.25 x 2000 = 500. It
    // still updates pumpForward.
    slewAtFlow(0.25, PumpDirection::dispense);
    EXPECT_EQ(takeLines(), Lines{"SL=500"});
    EXPECT_EQ(s.pumpForward.load(), 1);
    slewAtFlow(0.25, PumpDirection::aspirate);
    EXPECT_EQ(takeLines(), Lines{"SL=-500"});
    EXPECT_EQ(s.pumpForward.load(), 0);
}

TEST_F(MovesTest, DirectionMemoryDecidesTheBacklash) {
    struct Step {
        enum { move, slew } kind;
        PumpDirection direction;
        Lines lines;
        int forward;
        int washing;
    };
    const auto wash = PumpDirection::wash;
    const auto dispense = PumpDirection::dispense;
    const auto aspirate = PumpDirection::aspirate;
    // A value outside the enumeration, to show which branch is the fallback.
    const auto unknown = static_cast<PumpDirection>(7);
    // Volume 1 ul (2000 counts), backlash 0.5 ul (1000 counts), flow 1 ul/s.
    const Step steps[] = {
        {Step::move, aspirate, {"VM=2000", "MR=-2000"}, 0, 0},  // first aspirate: no reversal
        {Step::move, wash, {"VM=2000", "MR=3000"}, 1, 1},       // wash after aspirate
        {Step::move, dispense, {"VM=2000", "MR=2000"}, 1, 0},   // dispense after wash
        {Step::move, wash, {"VM=2000", "MR=2000"}, 1, 1},       // wash after dispense
        {Step::move, aspirate, {"VM=2000", "MR=-3000"}, 0, 1},  // aspirate keeps washing
        {Step::move, unknown, {"VM=2000", "MR=3000"}, 1, 1},    // any other value is wash
        {Step::slew, aspirate, {"SL=-2000"}, 0, 1},             // a run moves the memory too
        {Step::move, dispense, {"VM=2000", "MR=3000"}, 1, 0},
    };
    enableBacklash(0.5);
    int i = 0;
    for (const auto& step : steps) {
        if (step.kind == Step::move) {
            moveVolume(1.0, 1.0, step.direction);
        } else {
            slewAtFlow(1.0, step.direction);
        }
        EXPECT_EQ(takeLines(), step.lines) << "step " << i;
        EXPECT_EQ(instrumentState.pumpForward.load(), step.forward) << "step " << i;
        EXPECT_EQ(instrumentState.pumpWashing.load(), step.washing) << "step " << i;
        ++i;
    }
}

TEST_F(MovesTest, BacklashOffOrZeroLeavesTheDistance) {
    // This would be a reversal, as pumpForward is 0, but backlash is not enabled.
    moveVolume(1.0, 1.0, PumpDirection::dispense);
    EXPECT_EQ(takeLines(), (Lines{"VM=2000", "MR=2000"}));
    enableBacklash(0.0);
    // Also a reversal, with backlash enabled but 0 ul long, so the distance stays at 2000 counts.
    moveVolume(1.0, 1.0, PumpDirection::aspirate);
    EXPECT_EQ(takeLines(), (Lines{"VM=2000", "MR=-2000"}));
}

TEST_F(MovesTest, DistanceIsTruncatedNotRounded) {
    // With 1 count per microliter the arguments are the counts themselves; rounding would give 11
    // and 24187.
    instrumentState.countsPerUl.store(1.0);
    moveVolume(10.9, 24186.97, PumpDirection::dispense);
    EXPECT_EQ(takeLines(), (Lines{"VM=10", "MR=24186"}));
}

TEST_F(MovesTest, LessThanOneCountSendsNothingAndChangesNothing) {
    struct Case {
        double countsPerUl;
        double flow;
        double volume;
    };
    const Case cases[] = {
        {2000.0, 0.0004, 1.0},  // velocity 0.8
        {2000.0, 0.0, 1.0},    {2000.0, -1.0, 1.0},
        {2000.0, 1.0, 0.0004},  // distance 0.8: the backlash would have made it 1000.8
        {2000.0, 1.0, -1.0},   {0.0, 1.0, 1.0},
    };
    enableBacklash(0.5);
    RecordingUi recorder;
    for (const auto& c : cases) {
        instrumentState.countsPerUl.store(c.countsPerUl);
        moveVolume(c.flow, c.volume, PumpDirection::dispense);
        // Only rows with a volume of 1.0 have a flow or a calibration that must stop a slew. The
        // others pass a flow of 1.0, which would rightly queue SL=2000.
        if (c.volume == 1.0) {
            slewAtFlow(c.flow, PumpDirection::dispense);
        }
        EXPECT_TRUE(pumpLines().empty()) << c.flow << " " << c.volume;
    }
    // A dropped move must not mark the pump busy or change the remembered direction, or the next
    // real move would get the wrong backlash.
    EXPECT_EQ(instrumentState.pumpBusy.load(), 0);
    EXPECT_EQ(instrumentState.pumpForward.load(), 0);
    EXPECT_TRUE(recorder.boxes().empty());
}

// Ties the limit tables to the moves: even at the lowest permitted flow the velocity truncates to
// 0 and nothing is sent. Model 0 with gearbox 3 comes close, at 0.000003 x 288800 = 0.87 counts
// per second. A higher minimum flow or more counts per microliter could break this.
TEST_F(MovesTest, MinimumFlowIsBelowOneCountEverywhere) {
    for (int model = 0; model < pumpModelCount; ++model) {
        for (int gearbox = 0; gearbox < gearboxCount; ++gearbox) {
            for (int useMeasured : {0, 1}) {
                instrumentState.config.pumpModel.store(model);
                instrumentState.config.gearbox.store(gearbox);
                calibrate(useMeasured);
                const double minFlow = instrumentState.minFlowUlPerSec.load();
                slewAtFlow(minFlow, PumpDirection::dispense);
                // 1000 ul is far more than one count of distance, so only the flow can stop this
                // move.
                moveVolume(minFlow, 1000.0, PumpDirection::aspirate);
                EXPECT_TRUE(pumpLines().empty()) << model << gearbox << useMeasured;
            }
        }
    }
}

TEST_F(MovesTest, NoPumpPortStillSetsTheState) {
    // Without a port the lines are dropped, but busy, direction and washing are recorded just as
    // for a move that was sent.
    instrumentState.pumpPort.handle.store(nullptr);
    moveVolume(1.0, 1.0, PumpDirection::wash);
    EXPECT_TRUE(pumpLines().empty());
    EXPECT_EQ(instrumentState.pumpBusy.load(), 1);
    EXPECT_EQ(instrumentState.pumpForward.load(), 1);
    EXPECT_EQ(instrumentState.pumpWashing.load(), 1);
}

// 1024 counts per microliter makes 2^31 counts an exact number of microliters.
class MoveLimitTest : public MovesTest {
  protected:
    // Dividing by a power of two is exact in a double, so multiplying by 1024 again gives
    // precisely these counts and the two bounds differ by a single count.
    static constexpr double largest = 2147483647.0 / 1024.0;  // 2^31 - 1 counts
    static constexpr double tooMuch = 2147483648.0 / 1024.0;  // 2^31 counts
    // Lives for the whole test, so boxes add up until clear is called.
    RecordingUi recorder;

    void SetUp() override {
        MovesTest::SetUp();
        instrumentState.countsPerUl.store(1024.0);
        windowRegistry.mainWindow.store(3);
    }

    // Expects exactly one box and untouched state. A test that checks two refusals has to clear
    // the recorder in between, and pumpBusy and pumpForward must be 0 before the refused call.
    void expectRefused(const std::string& text) {
        EXPECT_TRUE(pumpLines().empty());
        EXPECT_EQ(instrumentState.pumpBusy.load(), 0);
        EXPECT_EQ(instrumentState.pumpForward.load(), 0);
        const auto boxes = recorder.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, text);
        EXPECT_EQ(boxes[0].caption, "fyi");
        EXPECT_EQ(boxes[0].owner, 3);
        EXPECT_EQ(boxes[0].buttons, MessageButtons::ok);
    }
};

TEST_F(MoveLimitTest, LargestCountStillFits) {
    moveVolume(largest, largest, PumpDirection::dispense);
    EXPECT_EQ(takeLines(), (Lines{"VM=2147483647", "MR=2147483647"}));
    // The negative side has the same bound, 2147483647, although a 32-bit integer could hold one
    // more.
    slewAtFlow(largest, PumpDirection::aspirate);
    EXPECT_EQ(takeLines(), Lines{"SL=-2147483647"});
    EXPECT_TRUE(recorder.boxes().empty());
}

TEST_F(MoveLimitTest, VolumeOfTwoToTheThirtyOneCountsIsRefused) {
    // The message quotes the largest volume that fits, 2147483647 / 1024 = 2097151.9990, not the
    // one asked for.
    moveVolume(1.0, tooMuch, PumpDirection::dispense);
    expectRefused(
        "Volume too large: the largest volume this pump can move in one step is 2097151.9990 "
        "ul.");
}

TEST_F(MoveLimitTest, FlowOfTwoToTheThirtyOneCountsIsRefusedByBothMoves) {
    const std::string text =
        "Flow too large: the largest flow this pump can run at is 2097151.9990 ul./sec.";
    // A volume of 1.0 is fine, so the refusal must come from the flow, and not even the distance
    // line may be queued.
    moveVolume(tooMuch, 1.0, PumpDirection::dispense);
    expectRefused(text);
    recorder.clear();
    slewAtFlow(tooMuch, PumpDirection::dispense);
    expectRefused(text);
}

TEST_F(MoveLimitTest, BacklashCountsTowardTheLimit) {
    enableBacklash(1.0);  // 1024 counts on the first dispense
    // 2147483647 - 1024 counts of volume plus 1024 of backlash reach the limit exactly and still
    // fit.
    moveVolume(1.0, largest - 1.0, PumpDirection::dispense);
    EXPECT_EQ(takeLines(), (Lines{"VM=1024", "MR=2147483647"}));

    // The move above left the pump forward and busy. Going back to 0 makes the next dispense a
    // reversal with backlash again and lets expectRefused check that both stay unchanged.
    instrumentState.pumpForward.store(0);
    instrumentState.pumpBusy.store(0);
    // One count more than before: 2147482624 + 1024 = 2^31. The volume quoted is 1 ul lower than
    // without backlash, since the backlash uses up part of the range.
    moveVolume(1.0, tooMuch - 1.0, PumpDirection::dispense);
    expectRefused(
        "Volume too large: the largest volume this pump can move in one step is 2097150.9990 "
        "ul.");
}

TEST(UnitConversions, PowerOfTenThenDivisor) {
    struct Case {
        double value;
        VolumeUnit volume;
        TimeUnit time;
        double ulPerSec;
    };
    // The volume unit scales by a power of ten, then the time unit divides: 1 ml per hour is 1000
    // / 3600 ul per second, and 250 nl per second is 250 / 1000 = 0.25.
    const Case cases[] = {
        {10.0, VolumeUnit::microliter, TimeUnit::minute, 10.0 / 60.0},
        {1.0, VolumeUnit::milliliter, TimeUnit::hour, 1000.0 / 3600.0},
        {250.0, VolumeUnit::nanoliter, TimeUnit::second, 0.25},
        {3.0, VolumeUnit::microliter, TimeUnit::second, 3.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(toMicrolitersPerSecond(c.value, c.volume, c.time), c.ulPerSec);
    }
    EXPECT_DOUBLE_EQ(toMicroliters(250.0, VolumeUnit::nanoliter), 0.25);
    EXPECT_EQ(toMicroliters(2.5, VolumeUnit::milliliter), 2500.0);
    EXPECT_EQ(toMicroliters(7.0, VolumeUnit::microliter), 7.0);
}

}  // namespace
}  // namespace plixa
