#pragma once
// The Setup window: the instruments' ports, the pump model and gearbox, the measured microliters
// per revolution and the backlash. Nothing takes effect before Apply.

#include <array>
#include <cstdint>
#include <string_view>

#include "comm/serial_port.h"
#include "platform/gui/dialog.h"

namespace plixa {

namespace setupctl {
constexpr int pumpPort = 1200;
constexpr int valvePort = 1201;
constexpr int apply = 1301;
constexpr int gearbox = 1400;
constexpr int pumpModel = 1401;
constexpr int backlashEnable = 1500;
constexpr int backlashUl = 1501;
constexpr int ulPerRev = 1600;
constexpr int useMeasured = 1601;
}  // namespace setupctl

// Digits and points only; the empty text passes.
bool passesCharacterCheck(std::string_view text);

// The port indexes behind a port list's entries after its first one, "none".
struct PortChoices {
    std::array<std::int32_t, portCount> index{};
    int count = 0;
};

class SetupWindow final : public Dialog {
  public:
    bool onInit() override;
    void onCommand(int id, Notification notification) override;
    std::intptr_t onUser(int code, std::intptr_t arg) override;

  private:
    void fillPortList(int id, PortChoices& choices, std::int32_t current);
    std::int32_t chosenPort(int id, const PortChoices& choices, std::int32_t current) const;
    void showUlPerRev(int model);
    void applyUlPerRev();
    void applyBacklash();
    void apply();
    void close();

    PortChoices pumpChoices_;
    PortChoices valveChoices_;
};

}  // namespace plixa
