#pragma once
// A pump (and valve) test port in the shared slots, attached after the shared state is reset.

#include <optional>
#include <string>
#include <vector>

#include "app/instrument_state.h"
#include "tests/support/shared_state.h"
#include "tests/support/test_port.h"

namespace plixa::testing {

using Lines = std::vector<std::string>;

class AttachedPumpTest : public SharedStateTest {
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
};

}  // namespace plixa::testing
