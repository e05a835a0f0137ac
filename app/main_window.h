#pragma once
// The main window: starts and ends the program, opens every other window on its menu command
// and receives the worker's error reports and the Method window's size requests.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/gui/dialog_template.h"
#include "platform/gui/toolkit.h"

namespace plixa {

class IoWorker;

// Class name, title, MENU_1 and PICON.
extern const FrameSpec mainFrameSpec;

// The Method window's heights in pixels, recorded on its request 1002.
extern std::int32_t methodNormalHeight;
extern std::int32_t methodExpandedHeight;

class ErrorWindow;

class MainWindow final : public FrameHandler {
  public:
    explicit MainWindow(IoWorker& worker) : worker_(worker) {}

    // Runs between the calibration and the opening of the ports; the simulated bench attaches
    // its instruments there, once the configured port names are known.
    std::function<void()> beforeOpeningPorts;
    // Ports used for this run when setup.txt names none (-1: none). They are not saved.
    int fallbackPumpPort = -1;
    int fallbackValvePort = -1;
    // Shown after the usual title, so that a simulated bench is never taken for the real one.
    std::string titleSuffix;
    // Called each time the Test window has been opened and shown.
    std::function<void()> testWindowOpened;
    // Set when a termination signal closes the frame: a failed save then goes to stderr only,
    // as nobody may be there to answer a box.
    bool closingOnSignal = false;

    void onCreate(WindowHandle self) override;
    void onCommand(int id) override;
    std::intptr_t onUser(int code, std::intptr_t arg) override;
    void onEnding() override;
    void onDestroy() override;

    // However the program ends (the frame closed, a termination request, an exit() from inside
    // a library): a moving pump is stopped first (its stop line written, within a second) and
    // its port closed, then the settings are saved; each once. A failed save is told on stderr,
    // and in a box when operatorPresent. Any thread that holds no port lock.
    void endRun(bool operatorPresent);

    WindowHandle self() const { return self_; }

  private:
    void openTestWindow();
    void openSetupWindow();
    void openTerminalWindow();
    void openStatusWindow();
    void refuse(const char* text);
    void reportCommunicationError(std::intptr_t instrument);
    // The open Error window, or null.
    ErrorWindow* errorWindow();
    void startInitialization();
    void sizeMethodWindow(int height);
    bool mayOpenMethod();
    void openMethodWindow();
    void newMethod();
    void openMethod();
    bool maySaveMethod();
    void saveMethod();
    void saveMethodAs();
    bool writeMethod();
    void stopPumpOnce();

    IoWorker& worker_;
    WindowHandle self_ = noWindow;
    bool pumpPortIsFallback_ = false;
    bool valvePortIsFallback_ = false;
    bool settingsLoaded_ = false;
    std::atomic<bool> pumpStopped_{false};
    std::atomic<bool> settingsSaved_{false};
};

// The path a method is saved under: the file name cut at its first "." and given ".pmf".
std::string withMethodExtension(const std::string& path);

// Creates the main window and records it in the registry; noWindow when it cannot be made.
WindowHandle createMainWindow(MainWindow& mainWindow);

}  // namespace plixa
