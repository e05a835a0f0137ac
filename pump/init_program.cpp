#include "pump/init_program.h"

#include "app/instrument_state.h"
#include "app/window_messages.h"
#include "comm/line_queue.h"
#include "pump/calibration.h"

namespace plixa {

// Lines 6 to 14 loop on the controller, printing "~" when motion starts and "|" when it ends.
const std::array<std::array<char, 24>, initProgramRows> InitProgram{{
    {"EM=0"},        {"MS=256"}, {"PG 1"},       {"LB SU"},    {"VA MM"}, {"MM=2"},  {"LB LL"},
    {"BR LL,MV=MM"}, {"MM=MV"},  {"BR IM,MM=1"}, {"PR \"|\""}, {"BR LL"}, {"LB IM"}, {"PR \"~\""},
    {"BR LL"},       {"E"},      {"PG"},         {"EX 1"},     {"S"},     {"stop"},
}};

std::int32_t reopenTestAfterInit = 1;

void initStep() {
    if (instrumentState.initializing.load() != 1 || instrumentState.pumpReady.load() == 0) {
        return;
    }
    const WindowHandle initWindow = windowRegistry.initWindow.load();
    if (initWindow != noWindow) {
        ui().sendUser(initWindow, initCode::progressStep, 0);
    }

    const int line = instrumentState.initLine.load();
    // An index off the table can only mean the end was passed; finish rather than read past it.
    const bool inTable = line >= 0 && line < initProgramRows;
    if (inTable && textView(InitProgram[static_cast<std::size_t>(line)]) != "stop") {
        enqueueLine(textView(InitProgram[static_cast<std::size_t>(line)]),
                    instrumentState.pumpPort.get());
        instrumentState.initLine.store(line + 1);
        return;
    }

    calibrate(instrumentState.config.useMeasuredUlPerRev.load());
    instrumentState.initLine.store(0);
    releaseHeldPumpLines();
    const WindowHandle openInit = windowRegistry.initWindow.load();
    if (openInit != noWindow) {
        ui().postCommand(openInit, idCancel);
    }
}

}  // namespace plixa
