#pragma once
// The Win32 side of the toolkit. Only platform/gui/win32 and its tests include this.

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>

#include "platform/gui/handoff.h"
#include "platform/gui/window_table.h"

namespace plixa {
class TerminationScope;
}

namespace plixa::win32 {

class Win32Dialog;
struct FrameData;

class Win32Toolkit final : public ToolkitHandoff {
  public:
    Win32Toolkit();
    ~Win32Toolkit() override;
    Win32Toolkit(const Win32Toolkit&) = delete;
    Win32Toolkit& operator=(const Win32Toolkit&) = delete;

    // Toolkit
    WindowHandle createFrame(const FrameSpec& spec, FrameHandler& handler) override;
    WindowHandle createDialog(const DialogTemplate& dialogTemplate, std::unique_ptr<Dialog> dialog,
                              WindowHandle owner) override;
    Dialog* dialog(WindowHandle window) override;
    void closeWindow(WindowHandle window) override;
    void setEnterHook(std::function<void()> hook) override;
    void closeOnTerminationSignals(WindowHandle frame) override;
    int run() override;
    void quit(int exitCode) override;
    bool isWindow(WindowHandle window) const override;

    // For the toolkit's own classes and the tests (UI thread).
    HWND hwnd(WindowHandle window) const;
    HWND controlHwnd(WindowHandle window, int controlId) const;
    void forget(WindowHandle window);
    // Handles one message as the message loop does: the Enter hook, the dialog keys, dispatch.
    void processMessage(MSG& message);
    // Handles what is queued, waiting up to waitMs for the first; false once a quit came.
    bool processEvents(DWORD waitMs);
    // Aborts a debug build when a window is touched from another thread than the UI thread.
    void checkUiThread() const;
    UINT dpiOf(HWND window) const;
    // One of the program's own dialogs (not a message box or file dialog).
    bool isDialogWindow(HWND root) const;
    // Destroys every window without calling their handlers (the end of the program or a test).
    void destroyAll();
    // A console request or the session ending: as a termination signal on POSIX. Any thread.
    void requestTermination();

  private:
    struct Entry {
        HWND hwnd = nullptr;
        Win32Dialog* dialog = nullptr;
        FrameData* frame = nullptr;
    };

    static LRESULT CALLBACK queueProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK frameProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT frameMessage(FrameData& frame, UINT message, WPARAM wParam, LPARAM lParam);
    void closeFrame(FrameData& frame);

    // ToolkitHandoff
    // One wake-up message stands for the whole queue, so a busy worker cannot fill the thread's
    // message queue.
    void wake() override;
    std::intptr_t deliverUser(WindowHandle window, int code, std::intptr_t arg) override;
    void deliverCommand(WindowHandle window, int id) override;
    DialogHost* controlHost(WindowHandle window) override;
    FrameHandler* frameHandler(WindowHandle window) override;
    void closeOpenBoxes() override;
    bool creatingWindow() const override { return creatingFrame_; }
    void retryCloseLater() override;

    bool pressFocusedButton(HWND dialog);

    HWND queueWindow_ = nullptr;
    WindowTable<Entry> windows_;
    std::atomic<bool> wakePending_{false};
    std::function<void()> enterHook_;
    bool creatingFrame_ = false;
    std::unique_ptr<TerminationScope> termination_;  // once the program asked for it
};

// The toolkit started by startToolkit, or null.
Win32Toolkit* win32Toolkit();

}  // namespace plixa::win32
