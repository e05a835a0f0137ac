#include "platform/standard_streams.h"

namespace plixa {

// Ports, files and consoles are handles here, never the C runtime's descriptor numbers, so a
// closed stdout cannot be taken by one of them: nothing to do.
void openClosedStandardStreams() {}

}  // namespace plixa
