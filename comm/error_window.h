#pragma once
// The window that reports a reply time-out of the pump or the valve.

#include <array>

#include "platform/gui/dialog.h"
#include "platform/text.h"

namespace plixa {

constexpr int errorMessageCount = 4;
constexpr int errorMessageBytes = 200;
extern const std::array<Text<errorMessageBytes>, errorMessageCount> errorMessages;

constexpr int errorTextId = 5000;

// Shows errorMessages[errorMessageIndex]; closes on Close or Esc.
class ErrorWindow final : public Dialog {
  public:
    bool onInit() override;
    void onCommand(int id, Notification notification) override;
};

}  // namespace plixa
