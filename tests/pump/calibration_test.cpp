/*
 * Checks how calibrate turns the pump model and gearbox in the shared config into counts per
 * microliter and flow limits, and how showFlowLimitMessage reports those limits. A test writes the
 * config, calls calibrate and reads the results back from instrumentState. Results stay there
 * between calls, so a later step in a test starts from what an earlier one left, and several
 * checks rely on that. Message boxes are caught by a RecordingUi.
 */
#include "pump/calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "app/instrument_state.h"
#include "tests/support/recording_ui.h"
#include "tests/support/shared_state.h"

namespace plixa {
namespace {

using testing::RecordingUi;
using testing::SharedStateTest;

// Six decimals are enough to tell float from double arithmetic: 243200 / 100.55f prints
// 2418.697092, while a double 100.55 would give 2418.697166.
std::string sixDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// Stores the choice only; the derived values stay as they were until calibrate runs.
void configure(int model, int gearbox) {
    instrumentState.config.pumpModel.store(model);
    instrumentState.config.gearbox.store(gearbox);
}

class CalibrationTest : public SharedStateTest {};

TEST_F(CalibrationTest, CountsPerUlFromSinglePrecisionTables) {
    struct Case {
        int model;
        int gearbox;
        int useMeasured;
        const char* countsPerUl;
    };
    const Case cases[] = {
        {1, 0, 0, "2432.000000"}, {1, 0, 1, "2418.697092"},   {2, 2, 0, "1215.999997"},
        {3, 1, 0, "673.082031"},  {0, 3, 0, "288800.000000"},
    };
    for (const auto& c : cases) {
        configure(c.model, c.gearbox);
        calibrate(c.useMeasured);
        EXPECT_EQ(sixDecimals(instrumentState.countsPerUl.load()), c.countsPerUl)
            << "model " << c.model << " gearbox " << c.gearbox << " measured " << c.useMeasured;
    }
}

// The nominal run in the middle must not overwrite measuredUlPerRev, or the last calibrate(1)
// would give 2432 again.
TEST_F(CalibrationTest, NominalTableLeavesMeasuredValuesForLater) {
    configure(1, 0);
    calibrate(1);
    calibrate(0);
    EXPECT_EQ(sixDecimals(instrumentState.countsPerUl.load()), "2432.000000");
    EXPECT_EQ(instrumentState.config.measuredUlPerRev[1].load(), 100.55f);
    calibrate(1);
    EXPECT_EQ(sixDecimals(instrumentState.countsPerUl.load()), "2418.697092");
}

TEST_F(CalibrationTest, FlowLimitsByModelAndFor628ByGearbox) {
    struct Case {
        int model;
        int gearbox;
        double maxPerSec;
        double minPerSec;
        const char* maxPerMin;
    };
    const Case cases[] = {
        {0, 2, 6.667, 0.000003, "400.02"},       {1, 3, 166.667, 0.00008333, "10000.02"},
        {2, 0, 833.334, 0.0004166, "50000.04"},  {2, 1, 583.334, 0.0004166, "35000.04"},
        {2, 2, 833.334, 0.0004166, "50000.04"},  {2, 3, 833.334, 0.0004166, "50000.04"},
        {3, 0, 833.334, 0.00004166, "50000.04"},
    };
    for (const auto& c : cases) {
        // Measured values change the counts per microliter but not the limits, so both settings
        // must give the same row.
        for (int useMeasured : {0, 1}) {
            configure(c.model, c.gearbox);
            calibrate(useMeasured);
            // The per-second limits must match exactly. The per-minute limit is 60 times the
            // maximum, 583.334 x 60 = 35000.04, and is compared as text so that rounding in the
            // product does not matter.
            EXPECT_EQ(instrumentState.maxFlowUlPerSec.load(), c.maxPerSec) << c.model << c.gearbox;
            EXPECT_EQ(instrumentState.minFlowUlPerSec.load(), c.minPerSec) << c.model << c.gearbox;
            char perMin[32];
            std::snprintf(perMin, sizeof perMin, "%.2f", instrumentState.maxFlowUlPerMin.load());
            EXPECT_STREQ(perMin, c.maxPerMin) << c.model << c.gearbox;
        }
    }
    configure(1, 0);
    calibrate(0);
    // The method editor caps a rate at the integer part.
    EXPECT_EQ(std::trunc(instrumentState.maxFlowUlPerMin.load()), 10000.0);
}

TEST_F(CalibrationTest, UnknownModelOrGearboxKeepsTheLastCalibration) {
    // Start-up with an unknown model: nothing was ever set, so every positive flow is refused.
    configure(7, 0);
    calibrate(0);
    EXPECT_EQ(instrumentState.countsPerUl.load(), 0.0);
    EXPECT_EQ(instrumentState.maxFlowUlPerSec.load(), 0.0);
    EXPECT_EQ(instrumentState.maxFlowUlPerMin.load(), 0.0);

    configure(1, 0);
    calibrate(0);
    const double good = instrumentState.countsPerUl.load();

    configure(-1, 0);
    calibrate(0);
    EXPECT_EQ(instrumentState.countsPerUl.load(), good);
    EXPECT_EQ(instrumentState.maxFlowUlPerSec.load(), 166.667);

    // Model 2 exists and only the gearbox is out of range. Its limits depend on the gearbox, so
    // they are kept along with the counts, all still those of model 1.
    configure(2, 4);
    calibrate(1);
    EXPECT_EQ(instrumentState.countsPerUl.load(), good);
    EXPECT_EQ(instrumentState.maxFlowUlPerSec.load(), 166.667);
    EXPECT_EQ(instrumentState.minFlowUlPerSec.load(), 0.00008333);

    // The limits of a model that does not depend on the gearbox still follow the model.
    configure(3, 9);
    calibrate(0);
    // Counts and limits now belong to different models: 2432 from model 1, 833.334 from model 3.
    EXPECT_EQ(instrumentState.countsPerUl.load(), good);
    EXPECT_EQ(instrumentState.maxFlowUlPerSec.load(), 833.334);
    EXPECT_EQ(instrumentState.minFlowUlPerSec.load(), 0.00004166);
}

TEST_F(CalibrationTest, FlowLimitMessageNamesTheBoundThatWasCrossed) {
    struct Case {
        int model;
        int gearbox;
        double flow;
        const char* text;
    };
    // The maximum is named only for a flow strictly above it; any other flow gets the minimum,
    // even one within the limits, so the choice makes sense only for a flow already refused. Six
    // decimals round the limit: 0.0004166 shows as 0.000417.
    const Case cases[] = {
        {0, 0, 7.0, "Maximum flow rate is 6.667000 ul./sec."},
        {1, 0, 200.0, "Maximum flow rate is 166.667000 ul./sec."},
        {2, 1, 600.0, "Maximum flow rate is 583.334000 ul./sec."},
        {3, 0, 1000.0, "Maximum flow rate is 833.334000 ul./sec."},
        {0, 0, 0.000001, "Minimum flow rate is 0.000003 ul./sec."},
        {1, 0, 0.0, "Minimum flow rate is 0.000083 ul./sec."},
        {2, 0, -5.0, "Minimum flow rate is 0.000417 ul./sec."},
        {3, 0, 0.00001, "Minimum flow rate is 0.000042 ul./sec."},
        // Equal to the maximum is not above it.
        {1, 0, 166.667, "Minimum flow rate is 0.000083 ul./sec."},
    };
    windowRegistry.mainWindow.store(7);
    for (const auto& c : cases) {
        configure(c.model, c.gearbox);
        calibrate(0);
        // A new recorder for each row, so the single box expected below comes from this call.
        RecordingUi recorder;
        showFlowLimitMessage(c.flow);
        const auto boxes = recorder.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].caption, "fyi");
        EXPECT_EQ(boxes[0].owner, 7);
        EXPECT_EQ(boxes[0].buttons, MessageButtons::ok);
    }
}

TEST_F(CalibrationTest, FlowLimitMessageWithNoLimitsShowsZeroMaximum) {
    configure(9, 0);
    calibrate(0);
    RecordingUi recorder;
    // The unknown model left the limits at 0, and 1.0 is above 0, so the maximum is the bound
    // reported.
    showFlowLimitMessage(1.0);
    ASSERT_EQ(recorder.boxes().size(), 1u);
    EXPECT_EQ(recorder.boxes()[0].text, "Maximum flow rate is 0.000000 ul./sec.");
}

}  // namespace
}  // namespace plixa
