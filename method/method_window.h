#pragma once
// The Method window: the current method as a list of steps, its name and status, six lamps for
// what the instruments do, and the buttons that run, reset, repeat, release a waiting step and
// close it. Its lower part is the editor (method/method_editor.cpp).

#include <cstdint>

#include "method/method_line.h"
#include "method/method_step.h"
#include "platform/gui/dialog.h"
#include "platform/text.h"

namespace plixa {

namespace methodctl {
constexpr int settingsLine = 2011;
constexpr int name = 4002;
constexpr int status = 4003;
constexpr int run = 4004;
constexpr int reset = 4005;
constexpr int event = 4006;
constexpr int header = 4007;
constexpr int edit = 4008;
constexpr int repeat = methodRepeatCheckId;
constexpr int stepList = methodStepListId;
constexpr int close = 4201;
// While editing, every command in this range is ignored.
constexpr int panelFirst = 4001;
constexpr int panelLast = 4099;
}  // namespace methodctl

namespace methodCode {
constexpr int fillList = 1000;
constexpr int showTitle = 1001;
constexpr int showStatus = methodModeChangedCode;
constexpr int refresh = 1003;
constexpr int refreshEditor = 1004;
constexpr int settingsLineRebuilt = 1020;
}  // namespace methodCode

// Lamps in client pixels: Ready, Wait, Dispense, Aspirate, Wash, Valve.
inline constexpr PixelRect methodLampRects[6] = {
    {344, 75, 354, 85},  {344, 92, 354, 102},  {418, 75, 428, 85},
    {418, 92, 428, 102}, {418, 109, 428, 119}, {418, 126, 428, 136},
};
inline constexpr PixelRect methodLampRect{344, 75, 428, 136};
inline constexpr Rgb methodLit{0, 255, 0};
inline constexpr Rgb methodUnlit{255, 255, 255};

// Both do nothing while the Method window does not exist.
void fillMethodList(int rowCount);
void refreshMethodLine(int row);

class MethodWindow final : public Dialog {
  public:
    bool onInit() override;
    void onCommand(int id, Notification notification) override;
    std::intptr_t onUser(int code, std::intptr_t arg) override;
    void onPaint(Painter& painter) override;

    void fillList(int rowCount);
    void refreshLine(int row);

  private:
    void requestClose();
    void close();
    void showTitle();
    void showStatus();
    void refreshLamps();
    void selectLine(int line);
    // Tells the runner what the Repeat box and the list show now.
    void publish();

    // The editor, in method/method_editor.cpp.
    void enterEditor();
    void refreshEditor();
    void onEditorCommand(int id, Notification notification);
    void endEdit();
    void changeAction(int id);
    void fillValveLists(StepAction action);
    void takeVolume();
    void takeRate();
    void takeWait();
    void writeStep();

    std::int32_t lampCode_ = -1;  // the code the lamps were last invalidated for
    bool filling_ = false;        // the editor is filling its boxes: no operator change
};

}  // namespace plixa
