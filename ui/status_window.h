#pragma once
// The Status window: the pump's speed in revolutions per minute while it moves, worked out from
// the requested flow and the model's nominal microliters per revolution.

#include <cstdint>

#include "platform/gui/dialog.h"
#include "platform/text.h"

namespace plixa {

namespace statusctl {
constexpr int speed = 7000;
}  // namespace statusctl

struct ShownState;

// The text the window shows for the shared state as it is now, or as read into `shown`.
Text<32> pumpSpeedText();
Text<32> pumpSpeedText(const ShownState& shown);

class StatusWindow final : public Dialog {
  public:
    void onCommand(int id, Notification notification) override;
    std::intptr_t onUser(int code, std::intptr_t arg) override;
};

}  // namespace plixa
