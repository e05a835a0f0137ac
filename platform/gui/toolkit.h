#pragma once
// The windows' side of the toolkit: creating the frame and the modeless dialogs, the message
// loop and its Enter hook, and the operator who answers message boxes and file dialogs.
// Qt-free; the program installs its system's toolkit at start (platform/gui/start.h).
//
// Opening a window from the main window's handler:
//     WindowHandle h = toolkit().createDialog(res::dialogPumpTest,
//                                             std::make_unique<TestWindow>(), self);
//     windowRegistry.testWindow = h;
// The window's onInit has run by then (its handle() is already h); it closes itself with
// destroy() and clears its registry field. Other threads reach it through ui().

#include <functional>
#include <memory>
#include <string_view>

#include "platform/gui/dialog.h"
#include "platform/gui/dialog_template.h"
#include "platform/gui/ui_bridge.h"

namespace plixa {

// The main window's handlers. Menu commands and ui().postCommand to the frame arrive at
// onCommand; ui().postUser/sendUser at onUser.
class FrameHandler {
  public:
    virtual ~FrameHandler() = default;
    // After the frame got half the screen at (0, 0) and was shown; boxes may be owned by self.
    virtual void onCreate(WindowHandle self) { (void)self; }
    virtual void onCommand(int id) { (void)id; }
    virtual std::intptr_t onUser(int code, std::intptr_t arg) {
        (void)code;
        (void)arg;
        return 0;
    }
    // A termination request came: called at once on the UI thread, also while a box is open,
    // before the boxes close and the frame closes. What must not wait for them goes here.
    virtual void onEnding() {}
    // The frame is closing (close box, closeWindow or a termination signal); the message loop
    // ends once this returns.
    virtual void onDestroy() {}
};

// Answers message boxes and file dialogs. Always called on the UI thread; ui().messageBox from
// another thread waits there until it is answered.
class Operator {
  public:
    virtual ~Operator() = default;
    virtual MessageAnswer messageBox(WindowHandle owner, std::string_view text,
                                     std::string_view caption, MessageButtons buttons) = 0;
    virtual FileDialogResult fileDialog(const FileDialogRequest& request) = 0;
};

class Toolkit {
  public:
    virtual ~Toolkit() = default;

    // UI thread only, from here on.
    virtual WindowHandle createFrame(const FrameSpec& spec, FrameHandler& handler) = 0;
    // Builds the dialog from the template, owned by owner (placed relative to its client area),
    // runs onInit and shows it. The toolkit owns the object until the window is destroyed.
    // Handles are never reused.
    virtual WindowHandle createDialog(const DialogTemplate& dialogTemplate,
                                      std::unique_ptr<Dialog> dialog, WindowHandle owner) = 0;
    // The live dialog behind a handle, or null (gone, never was, or the frame).
    virtual Dialog* dialog(WindowHandle window) = 0;
    // As the close box: a dialog gets command idCancel, the frame closes.
    virtual void closeWindow(WindowHandle window) = 0;
    // Called for every Enter key-down in the program, before the window that has the focus
    // sees it.
    virtual void setEnterHook(std::function<void()> hook) = 0;
    // Null restores the real boxes and file dialogs.
    virtual void setOperator(Operator* answerer) = 0;
    // Closes the frame as the close box does on SIGHUP, SIGINT, SIGQUIT and SIGTERM (on Windows
    // the console's and the session's requests); with noWindow, the frame created next (a
    // signal during its creation closes it once it is made).
    virtual void closeOnTerminationSignals(WindowHandle frame) = 0;
    // Called once on the UI thread when a write to the standard output or error has failed
    // because its reader went away (the writes are dropped; the program goes on).
    virtual void setLostOutputHook(std::function<void()> hook) { (void)hook; }
    // A termination signal is ending the program: nobody is there to read a box.
    virtual bool terminationRequested() const { return false; }
    // The message loop; returns the exit code given to quit, 0 when the frame closed, or
    // 128 + the signal's number when a POSIX termination signal closed it.
    virtual int run() = 0;
    virtual void quit(int exitCode) = 0;

    // Any thread.
    virtual bool isWindow(WindowHandle window) const = 0;
};

// The toolkit in use; until one is installed every window request fails quietly.
Toolkit& toolkit();
void installToolkit(Toolkit* kit);  // null restores the quiet default

}  // namespace plixa
