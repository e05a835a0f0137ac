#include "platform/process.h"

namespace plixa {

void failWritesPastFileSizeLimit() {}  // Windows has no file-size signal

}  // namespace plixa
