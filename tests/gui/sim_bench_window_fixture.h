#pragma once
// The program's windows started on the simulated bench, on pseudo-terminals behind a private
// port map, with the Test window up and the pump ready.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/instrument_state.h"
#include "sim/sim_bench.h"
#include "tests/gui/window_fixture.h"
#include "tests/support/pty_pair.h"

namespace plixa::testing {

class SimBenchWindowTest : public WindowTest {
  protected:
    // The pump on COM1, and the valve on COM2 when withValve.
    void startOnSimBench(bool withValve) {
        SimOptions options;
        options.portDir = portMap_.dir();
        if (!withValve)
            options.valvePort.clear();
        options.speedFactor = 20;
        bench_ = std::make_unique<SimBench>(options);
        std::string error;
        ASSERT_TRUE(bench_->start(error)) << error;
        writeFile(dir_ / "setup.txt", withValve ? "com_pump=0\r\ncom_valve=1\r\n" : "com_pump=0\r\n");
        startShell();
        ASSERT_TRUE(instrumentState.pumpPort.isOpen());
        if (withValve) {
            ASSERT_TRUE(instrumentState.valvePort.isOpen());
        }
        ASSERT_TRUE(runEventsUntil([] { return windowRegistry.testWindow.load() != noWindow; }));
        ASSERT_TRUE(runEventsUntil([] { return instrumentState.pumpReady.load() != 0; }));
    }
    void TearDown() override {
        stopShell();
        if (bench_)
            bench_->stop();
        WindowTest::TearDown();
    }

    void press(int id) {
        Dialog* test = window(windowRegistry.testWindow);
        ASSERT_NE(test, nullptr);
        test->onCommand(id, Notification::click);
    }

    PortMap portMap_;
    std::unique_ptr<SimBench> bench_;
};

}  // namespace plixa::testing
