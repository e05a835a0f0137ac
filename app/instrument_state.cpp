#include "app/instrument_state.h"

namespace plixa {

InstrumentState instrumentState;
WindowRegistry windowRegistry;

Text<settingsLineBytes> settingsLineSnapshot() {
    std::lock_guard<std::mutex> guard(instrumentState.textLock);
    return instrumentState.systemSettingsLine;
}

}  // namespace plixa
