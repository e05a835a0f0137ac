#pragma once
// The window that reports a reply time-out of the pump or the valve, and a port that went away
// while the worker keeps reopening it.

#include <array>

#include "platform/gui/dialog.h"
#include "platform/text.h"

namespace plixa {

constexpr int errorMessageCount = 4;
constexpr int errorMessageBytes = 200;
extern const std::array<Text<errorMessageBytes>, errorMessageCount> errorMessages;

// The instrument whose port went away, as the worker's notices number them.
constexpr int lostPump = 1;
constexpr int lostValve = 2;
extern const Text<errorMessageBytes> pumpPortLostMessage;
extern const Text<errorMessageBytes> valvePortLostMessage;

constexpr int errorTextId = 5000;

// Shows errorMessages[errorMessageIndex], or the lost port's text; closes on Close or Esc, and
// by itself once every port it reports lost is back (a time-out reported meanwhile is shown
// then instead).
class ErrorWindow final : public Dialog {
  public:
    ErrorWindow() = default;
    explicit ErrorWindow(int lostInstrument) { portLost(lostInstrument); }

    bool onInit() override;
    void onCommand(int id, Notification notification) override;

    void portLost(int instrument);
    // False once the window has closed itself.
    bool portBack(int instrument);
    // A reply time-out while a port is reported lost: shown when the ports are back.
    bool showsLostPort() const { return lost_[0] || lost_[1]; }
    void noteTimeout(int index) { pendingTimeout_ = index; }

  private:
    void showText();
    void close();

    bool lost_[2] = {false, false};  // pump, valve
    int shownLost_ = 0;              // the instrument whose text is shown, 0 for none
    int pendingTimeout_ = -1;
};

}  // namespace plixa
