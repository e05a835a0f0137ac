#pragma once
// The Terminal window: lines typed into "out:" go to the pump controller as typed, and every
// line the pump sends back shows in "in:".

#include <cstdint>

#include "platform/gui/dialog.h"

namespace plixa {

namespace terminalctl {
constexpr int in = 300;
constexpr int out = 301;
constexpr int send = 302;
}  // namespace terminalctl

// What is fetched of the "out:" box: 119 characters and the terminator.
constexpr int terminalOutBytes = 120;

class TerminalWindow final : public Dialog {
  public:
    bool onInit() override;
    void onCommand(int id, Notification notification) override;
    std::intptr_t onUser(int code, std::intptr_t arg) override;

  private:
    void send(bool emptyBox);
    void showNewLines();
};

}  // namespace plixa
