#include "method/method_table.h"

namespace plixa {

MethodTable methodTable{};

}  // namespace plixa
