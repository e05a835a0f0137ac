#pragma once
// Test ports in the shared pump and valve slots, attached after the shared state is reset (which
// would otherwise forget them).

#include <optional>
#include <string>
#include <vector>

#include "app/instrument_state.h"
#include "tests/support/shared_state.h"
#include "tests/support/test_port.h"

namespace plixa::testing {

using Lines = std::vector<std::string>;

class AttachedPortsTest : public SharedStateTest {
  protected:
    TestPort pump;
    TestPort valve;
    std::optional<AttachedPorts> ports;

    void SetUp() override {
        SharedStateTest::SetUp();
        ports.emplace(&pump, &valve);
    }
    void TearDown() override {
        ports.reset();
        SharedStateTest::TearDown();
    }

    Lines pumpLines() { return queuedLines(instrumentState.pumpQueue); }
    Lines valveLines() { return queuedLines(instrumentState.valveQueue); }
};

}  // namespace plixa::testing
