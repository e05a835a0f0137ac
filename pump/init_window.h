#pragma once
// The window that shows the progress of the pump initialization.

#include "platform/gui/dialog.h"

namespace plixa {

// The bar has no id of its own in the template; this one addresses it.
constexpr int initProgressBarId = 100;

class InitWindow final : public Dialog {
  public:
    bool onInit() override;
    void onCommand(int id, Notification notification) override;
    // 1000 steps the bar; every code is answered 1.
    std::intptr_t onUser(int code, std::intptr_t arg) override;
};

}  // namespace plixa
