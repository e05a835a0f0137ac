/*
 * Converts between the text rows of methodTable and the numeric step in
 * instrumentState.methodStep. decodeRow reads a row into that step and encodeRow writes the step
 * back as text; both use the one shared step, so each decode replaces what the previous one left
 * there. The action decides what the volume and rate fields mean: position and direction for a
 * valve, otherwise microliters and a rate per minute, which the step holds per second. A row
 * number outside the table changes nothing.
 */
#include "method/method_step.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

#include "app/instrument_state.h"
#include "method/method_table.h"

namespace plixa {

namespace {

bool isRow(int row) {
    return row >= 0 && row < maxMethodRows;
}

// Writes `value` with `decimals` places when it fits the field; a larger magnitude gets fewer
// places, and beyond that an exponent form, so the stored text always reads back as the number
// shown (never as a cut-off one). A value that is not finite is stored as zero.
void setNumber(Text<methodFieldBytes>& field, double value, int decimals) {
    if (!std::isfinite(value)) {
        value = 0.0;
    }
    std::array<char, 512> out{};
    // snprintf returns the length the full text needs, so the test accepts at most 19 characters
    // plus the end marker. 1e15 needs 21 characters with four decimals and 20 with three, so it is
    // stored with two.
    for (int d = decimals; d >= 0; --d) {
        int n = std::snprintf(out.data(), out.size(), "%.*f", d, value);
        if (n > 0 && n < methodFieldBytes) {
            setText(field, std::string_view(out.data(), static_cast<std::size_t>(n)));
            return;
        }
    }
    // Reached when even the whole digits are too many: 1e20 has 21 of them. In exponent form it
    // needs d + 6 characters, so it is stored with 13 decimals.
    for (int d = 16; d >= 0; --d) {
        int n = std::snprintf(out.data(), out.size(), "%.*e", d, value);
        if (n > 0 && n < methodFieldBytes) {
            setText(field, std::string_view(out.data(), static_cast<std::size_t>(n)));
            return;
        }
    }
}

// The longest 32-bit value, -2147483648, takes 11 characters, so the field never cuts a number.
void setInt(Text<methodFieldBytes>& field, std::int32_t value) {
    std::snprintf(field.data(), field.size(), "%d", static_cast<int>(value));
}

}  // namespace

void decodeRow(int row) {
    if (!isRow(row)) {
        return;
    }
    const MethodRow& r = methodTable[row];
    MethodStep& step = instrumentState.methodStep;

    // Only the first character counts, so any text starting with 'A' or 'a' is an aspirate step.
    switch (r.actionText[0]) {
        case 'A':
        case 'a':
            step.stepAction = StepAction::aspirate;
            break;
        case 'D':
        case 'd':
            step.stepAction = StepAction::dispense;
            break;
        case 'W':
        case 'w':
            step.stepAction = StepAction::wash;
            break;
        case 'M':
        case 'm':
            step.stepAction = StepAction::multiValve;
            break;
        case '2':
            step.stepAction = StepAction::twoPosValve;
            break;
        default:
            step.stepAction = StepAction::none;
            break;
    }

    if (step.stepAction == StepAction::multiValve || step.stepAction == StepAction::twoPosValve) {
        step.stepValvePosition = readLeadingInt(textView(r.volumeText));
        if (step.stepAction == StepAction::twoPosValve) {
            step.stepValveDirection = 1;
        } else if (r.rateText[0] == 'S') {
            // The direction codes are 1 for Short, 2 for CW, 3 for CCW and 0 for any other text.
            // Unlike the action, these letters must be capitals. The second letter is looked at
            // only when the text is not empty.
            step.stepValveDirection = 1;
        } else if (r.rateText[0] != '\0' && r.rateText[1] == 'W') {
            step.stepValveDirection = 2;
        } else if (r.rateText[0] != '\0' && r.rateText[1] == 'C') {
            step.stepValveDirection = 3;
        } else {
            step.stepValveDirection = 0;
        }
        // The fields this kind of step does not use are zeroed, because the shared step still
        // holds the values of the row decoded before.
        step.stepVolume = 0.0;
        step.stepFlowPerSec = 0.0;
    } else {
        step.stepVolume = readLeadingReal(textView(r.volumeText));
        // The rate passes through float here and again in encodeRow: 100 per minute becomes about
        // 1.6667 per second and is written back as 100.00.
        float perMinute = narrowToFloat(readLeadingReal(textView(r.rateText)));
        step.stepFlowPerSec = static_cast<double>(perMinute / 60.0f);
        step.stepValvePosition = 0;
        step.stepValveDirection = 0;
    }
    // Published on each decode, also when methodTick then keeps the step waiting for its event; a
    // valve row publishes 0.
    instrumentState.flowUlPerSec.store(step.stepFlowPerSec);

    // Whole seconds; a wait too long for the millisecond count is held at its largest value.
    std::int64_t waitMs = std::int64_t{readLeadingInt(textView(r.waitText))} * 1000;
    // The product is formed in 64 bits, so it cannot overflow before this test. 2147483 seconds
    // still fits; 2147484 is held at 2147483647 ms.
    if (waitMs > std::numeric_limits<std::int32_t>::max()) {
        waitMs = std::numeric_limits<std::int32_t>::max();
    } else if (waitMs < std::numeric_limits<std::int32_t>::min()) {
        waitMs = std::numeric_limits<std::int32_t>::min();
    }
    step.stepWaitMs = static_cast<std::int32_t>(waitMs);

    char e = r.eventText[0];
    step.stepWaitsForEvent = (e == 'T' || e == 't' || e == 'Y' || e == 'y') ? 1 : 0;
}

// Rewrites all five texts of the row from the shared step, with action words whose first character
// decodeRow maps back to the same action. An unknown action is stored as an empty text, which is
// also how the table recognises a row without a step.
void encodeRow(int row) {
    if (!isRow(row)) {
        return;
    }
    MethodRow& r = methodTable[row];
    const MethodStep& step = instrumentState.methodStep;

    switch (step.stepAction) {
        case StepAction::aspirate:
            setText(r.actionText, "Aspirate");
            break;
        case StepAction::dispense:
            setText(r.actionText, "Dispense");
            break;
        case StepAction::wash:
            setText(r.actionText, "Wash");
            break;
        case StepAction::multiValve:
            setText(r.actionText, "Multi Valve");
            break;
        case StepAction::twoPosValve:
            setText(r.actionText, "2 Pos.Valve");
            break;
        default:
            setText(r.actionText, "");
            break;
    }

    if (step.stepAction == StepAction::multiValve) {
        setInt(r.volumeText, step.stepValvePosition);
        switch (step.stepValveDirection) {
            case 1:
                setText(r.rateText, "Short");
                break;
            case 2:
                setText(r.rateText, "CW");
                break;
            case 3:
                setText(r.rateText, "CCW");
                break;
            default:
                setText(r.rateText, "");
                break;
        }
    } else if (step.stepAction == StepAction::twoPosValve) {
        setInt(r.volumeText, step.stepValvePosition);
        // decodeRow ignores this text for a two-position valve, but loadMethodFile refuses an
        // empty field, so a word is stored.
        setText(r.rateText, "Short");
    } else {
        setNumber(r.volumeText, step.stepVolume, 4);
        setNumber(r.rateText, static_cast<double>(narrowToFloat(step.stepFlowPerSec * 60.0)), 2);
    }

    // The division drops any part of a second: a wait held at 2147483647 ms is written as 2147483.
    setInt(r.waitText, step.stepWaitMs / 1000);
    setText(r.eventText, step.stepWaitsForEvent ? "true" : "false");
}

}  // namespace plixa
