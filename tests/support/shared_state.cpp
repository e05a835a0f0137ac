/*
 * Destroys and rebuilds two global objects in place, so their addresses stay the same, and assigns
 * a fresh method table.
 */
#include "tests/support/shared_state.h"

#include <new>

#include "app/instrument_state.h"
#include "method/method_table.h"

namespace plixa::testing {

void resetSharedState() {
    instrumentState.~InstrumentState();
    new (&instrumentState) InstrumentState();
    windowRegistry.~WindowRegistry();
    new (&windowRegistry) WindowRegistry();
    methodTable = MethodTable{};
}

}  // namespace plixa::testing
