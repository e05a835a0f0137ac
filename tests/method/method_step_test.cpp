/*
 * Checks the translation between a row of five texts and the numeric step the instrument runs, in
 * both directions. A test fills a row with putRow, calls decodeRow and reads the result from the
 * one step held in the shared instrument state; the encode tests assign that step, call encodeRow
 * and compare the row's texts. Because the step and the table are shared, what one call leaves
 * behind is visible to the next, so some tests decode two rows in turn or blank the step in
 * between.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/instrument_state.h"
#include "method/method_step.h"
#include "method/method_table.h"
#include "tests/method/method_rows.h"
#include "tests/support/shared_state.h"

namespace plixa {
namespace {

using testing::SharedStateTest;

// Returns a reference, not a copy: assigning through it sets what encodeRow will write, and the
// next decodeRow replaces it.
MethodStep& step() {
    return instrumentState.methodStep;
}

using testing::putRow;

// Joins the five fields with bars so that one comparison covers the whole row. An empty field
// shows as nothing before its bar: "|1.0000|60.00|0|false" is a row without an action.
std::string rowText(int i) {
    const MethodRow& r = methodTable[i];
    return std::string(textView(r.actionText)) + "|" + std::string(textView(r.volumeText)) + "|" +
           std::string(textView(r.rateText)) + "|" + std::string(textView(r.waitText)) + "|" +
           std::string(textView(r.eventText));
}

using MethodStepTest = SharedStateTest;

TEST_F(MethodStepTest, ActionComesFromTheFirstCharacterOnly) {
    struct Case {
        const char* text;
        StepAction action;
    };
    // Letters match in either case, and the rest of the word is ignored, so "Mix" decodes as a
    // multi-position valve. Leading blanks are not skipped: " Aspirate" starts with a space and
    // gives none.
    const Case cases[] = {
        {"Aspirate", StepAction::aspirate},
        {"a", StepAction::aspirate},
        {"Dispense", StepAction::dispense},
        {"dx", StepAction::dispense},
        {"Wash", StepAction::wash},
        {"wash", StepAction::wash},
        {"Multi Valve", StepAction::multiValve},
        {"Mix", StepAction::multiValve},
        {"m", StepAction::multiValve},
        {"2 Pos.Valve", StepAction::twoPosValve},
        {"2", StepAction::twoPosValve},
        {"Xyz", StepAction::none},
        {"", StepAction::none},
        {" Aspirate", StepAction::none},
        {"3", StepAction::none},
        {"P", StepAction::none},
    };
    for (const Case& c : cases) {
        putRow(4, c.text, "1", "1", "0", "false");
        decodeRow(4);
        EXPECT_EQ(step().stepAction, c.action) << '"' << c.text << '"';
    }
}

TEST_F(MethodStepTest, MultiValveDirectionLooksAtTwoCharacters) {
    struct Case {
        const char* rate;
        int direction;
    };
    // An S in first place settles it, so "SW" is 1. Otherwise the second character decides: W
    // gives 2 and C gives 3, which is how "XW" passes as CW. Lower case does not match, and "C"
    // has no second character, so both give 0.
    const Case cases[] = {
        {"Short", 1}, {"S", 1},  {"SW", 1},  {"CW", 2}, {"CCW", 3}, {"XW", 2},
        {"short", 0}, {"cw", 0}, {"ccw", 0}, {"Cw", 0}, {"C", 0},   {"", 0},
    };
    for (const Case& c : cases) {
        putRow(0, "Multi Valve", "7", c.rate, "0", "false");
        decodeRow(0);
        EXPECT_EQ(step().stepValveDirection, c.direction) << '"' << c.rate << '"';
        EXPECT_EQ(step().stepValvePosition, 7);
    }
}

TEST_F(MethodStepTest, ValveRowsClearPumpValuesAndTheFlow) {
    // The number is read up to the first character that does not fit, so "12.5abc" is 12.5. The
    // rate is per minute: 600 / 60 gives 10 per second, which is also published in flowUlPerSec.
    putRow(0, "Aspirate", "12.5abc", "600", "3", "false");
    decodeRow(0);
    EXPECT_DOUBLE_EQ(step().stepVolume, 12.5);
    EXPECT_DOUBLE_EQ(step().stepFlowPerSec, 10.0);
    EXPECT_DOUBLE_EQ(instrumentState.flowUlPerSec.load(), 10.0);

    // Decoded after a pump row on purpose: the zeros below show that the old volume and flow are
    // cleared, not merely never set. The direction is 1 although the rate text means nothing.
    putRow(1, "2 Pos.Valve", "2", "anything", "0", "false");
    decodeRow(1);
    EXPECT_EQ(step().stepValvePosition, 2);
    EXPECT_EQ(step().stepValveDirection, 1);
    EXPECT_EQ(step().stepVolume, 0.0);
    EXPECT_EQ(step().stepFlowPerSec, 0.0);
    EXPECT_EQ(instrumentState.flowUlPerSec.load(), 0.0);

    // Back to the pump row, to see that the valve position and direction left by row 1 are cleared
    // as well.
    decodeRow(0);
    EXPECT_EQ(step().stepValvePosition, 0);
    EXPECT_EQ(step().stepValveDirection, 0);
}

TEST_F(MethodStepTest, NumbersReadFromTexts) {
    struct Case {
        const char* volume;
        const char* rate;
        const char* wait;
        double volumeUl;
        double flowPerSec;
        int waitMs;
    };
    // Expected flows are divided in single precision and then widened, because the check below is
    // exact; 0.1 / 60 worked out in double would differ in the last digits. It is also why "1e39",
    // above the float range, becomes infinity.
    const float tenth = 0.1f;
    const Case cases[] = {
        {"100.0000", "500.00", "5", 100.0, static_cast<double>(500.0f / 60.0f), 5000},
        {"abc", "", "", 0.0, 0.0, 0},
        {"-2.5e1x", "0.1", "2.5", -25.0, static_cast<double>(tenth / 60.0f), 2000},
        {" 7", "60 uL", "-3", 7.0, 1.0, -3000},
        // A wait beyond the millisecond range holds at the largest value.
        {"1", "1e39", "9999999", 1.0, std::numeric_limits<double>::infinity(),
         std::numeric_limits<std::int32_t>::max()},
    };
    for (const Case& c : cases) {
        putRow(2, "Dispense", c.volume, c.rate, c.wait, "false");
        decodeRow(2);
        EXPECT_DOUBLE_EQ(step().stepVolume, c.volumeUl) << c.volume;
        EXPECT_EQ(step().stepFlowPerSec, c.flowPerSec) << c.rate;
        // Waits are whole seconds times 1000: "2.5" gives 2000 and "-3" keeps its sign. "9999999"
        // would be 9999999000 ms, more than 32 bits hold.
        EXPECT_EQ(step().stepWaitMs, c.waitMs) << c.wait;
    }
}

TEST_F(MethodStepTest, EventFlagFromTheFirstCharacter) {
    for (const char* yes : {"true", "T", "t", "Yes", "y"}) {
        putRow(0, "Wash", "1", "1", "0", yes);
        decodeRow(0);
        EXPECT_EQ(step().stepWaitsForEvent, 1) << yes;
    }
    // Neither "1" nor a leading blank counts as yes; a text starting with anything but t or y in
    // either case, or an empty one, means no event.
    for (const char* no : {"false", "F", "no", "1", " true", ""}) {
        putRow(0, "Wash", "1", "1", "0", no);
        decodeRow(0);
        EXPECT_EQ(step().stepWaitsForEvent, 0) << no;
    }
}

TEST_F(MethodStepTest, EncodeWritesTheRowForms) {
    struct Case {
        MethodStep step;
        const char* row;
    };
    // The initialisers run action, volume, flow per second, wait in ms, event flag, valve
    // position, direction. Valve rows put the position in the volume column and the direction in
    // the rate column, where 0 is written as an empty text. Waits drop the part second, so 1999 ms
    // is stored as 1.
    const Case cases[] = {
        {{StepAction::aspirate, 100.0, 500.0 / 60.0, 5000, 0, 0, 0},
         "Aspirate|100.0000|500.00|5|false"},
        {{StepAction::multiValve, 0.0, 0.0, 0, 1, 3, 2}, "Multi Valve|3|CW|0|true"},
        {{StepAction::multiValve, 0.0, 0.0, 1999, 0, 16, 1}, "Multi Valve|16|Short|1|false"},
        {{StepAction::multiValve, 0.0, 0.0, 0, 0, 4, 3}, "Multi Valve|4|CCW|0|false"},
        {{StepAction::multiValve, 0.0, 0.0, 0, 0, 4, 0}, "Multi Valve|4||0|false"},
        {{StepAction::twoPosValve, 0.0, 0.0, 0, 0, 2, 1}, "2 Pos.Valve|2|Short|0|false"},
        {{StepAction::dispense, 0.5, 1.0, 12000, 1, 0, 0}, "Dispense|0.5000|60.00|12|true"},
        {{StepAction::wash, -3.25, 0.0, 0, 0, 0, 0}, "Wash|-3.2500|0.00|0|false"},
        {{StepAction::none, 1.0, 1.0, 0, 0, 0, 0}, "|1.0000|60.00|0|false"},
        {{static_cast<StepAction>(3), 1.0, 1.0, 0, 0, 0, 0}, "|1.0000|60.00|0|false"},
    };
    for (const Case& c : cases) {
        step() = c.step;
        encodeRow(5);
        EXPECT_EQ(rowText(5), c.row);
    }
}

TEST_F(MethodStepTest, EncodeThenDecodeGivesTheStepBack) {
    const MethodStep steps[] = {
        {StepAction::aspirate, 123.45678, 7.123, 61000, 1, 0, 0},
        {StepAction::dispense, 0.00004, 0.5, 999, 0, 0, 0},
        {StepAction::wash, 98765.4321, 1234.5678, 3600000, 0, 0, 0},
        {StepAction::multiValve, 0.0, 0.0, 2000, 1, 12, 3},
        {StepAction::twoPosValve, 0.0, 0.0, 0, 0, 1, 1},
    };
    for (const MethodStep& s : steps) {
        step() = s;
        encodeRow(0);
        // Blanked so that a match below can come from the decoded texts alone, not from the step
        // just encoded.
        step() = MethodStep{};
        decodeRow(0);
        EXPECT_EQ(step().stepAction, s.stepAction) << rowText(0);
        // Half of the last decimal written: volumes carry four decimals, so 0.00004 is stored as
        // 0.0000 and still passes. Rates carry two, hence 0.005 per minute plus a little for
        // rounding in the arithmetic.
        EXPECT_NEAR(step().stepVolume, s.stepVolume, 0.00005) << rowText(0);
        EXPECT_NEAR(step().stepFlowPerSec * 60.0, s.stepFlowPerSec * 60.0, 0.005 + 1e-4)
            << rowText(0);
        EXPECT_EQ(step().stepWaitMs, s.stepWaitMs / 1000 * 1000) << rowText(0);
        EXPECT_EQ(step().stepWaitsForEvent, s.stepWaitsForEvent) << rowText(0);
        EXPECT_EQ(step().stepValvePosition, s.stepValvePosition) << rowText(0);
        EXPECT_EQ(step().stepValveDirection, s.stepValveDirection) << rowText(0);
    }
}

TEST_F(MethodStepTest, HugeNumbersFitTheirFieldAndReadBackAsShown) {
    struct Case {
        double volume;
        double flowPerSec;
        const char* volumeText;  // null: only checked to read back close to the value
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The texts give up decimals to stay within 19 characters. 99999999999999.0000 fills them
    // exactly; 1e14 has one digit more and keeps three decimals, and -1e13 loses one to its sign.
    const Case cases[] = {
        {99999999999999.0, 1.0, "99999999999999.0000"},
        {1e14, 1.0, "100000000000000.000"},
        {-1e13, 1.0, "-10000000000000.000"},
        {123456789012345678.0, 1e20, "123456789012345680"},
        {1e19, 1e30, nullptr},
        {-1.5e300, -1e35, nullptr},
    };
    for (const Case& c : cases) {
        step() = MethodStep{StepAction::dispense, c.volume, c.flowPerSec, 0, 0, 0, 0};
        encodeRow(0);
        const MethodRow& r = methodTable[0];
        ASSERT_LE(textView(r.volumeText).size(), 19u) << rowText(0);
        ASSERT_LE(textView(r.rateText).size(), 19u) << rowText(0);
        if (c.volumeText != nullptr) {
            EXPECT_EQ(textView(r.volumeText), c.volumeText);
        }
        // Narrowed to float because the stored rate is the single-precision value; the plain
        // double could be off by several parts in 1e8, far outside the 1e-12 allowed below.
        double perMinute = static_cast<double>(static_cast<float>(c.flowPerSec * 60.0));
        decodeRow(0);
        EXPECT_NEAR(step().stepVolume / c.volume, 1.0, 1e-12) << rowText(0);
        // Read from the text instead of stepFlowPerSec, whose single-precision division by 60
        // would add an error of its own. Ratios are used since the values span hundreds of powers
        // of ten.
        EXPECT_NEAR(readLeadingReal(textView(r.rateText)) / perMinute, 1.0, 1e-12) << rowText(0);
    }

    // Values that are no number are stored as zero rather than as text that reads as zero.
    for (double bad : {inf, -inf, std::nan("")}) {
        step() = MethodStep{StepAction::aspirate, bad, bad, 0, 0, 0, 0};
        encodeRow(0);
        EXPECT_EQ(rowText(0), "Aspirate|0.0000|0.00|0|false");
    }
}

TEST_F(MethodStepTest, RowsOutsideTheTableAreIgnored) {
    step() = MethodStep{StepAction::wash, 1.0, 1.0, 0, 0, 0, 0};
    // maxMethodRows is the first index past the end. The wash step must survive both decodes.
    for (int row : {-1, maxMethodRows}) {
        decodeRow(row);
        encodeRow(row);
    }
    EXPECT_EQ(step().stepAction, StepAction::wash);
}

}  // namespace
}  // namespace plixa
