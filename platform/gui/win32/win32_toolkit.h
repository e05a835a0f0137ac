#pragma once
// The Win32 side of the toolkit. Only platform/gui/win32 and its tests include this.

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/gui/toolkit.h"
#include "platform/gui/ui_bridge.h"

namespace plixa {
class TerminationScope;
}

namespace plixa::win32 {

class Win32Dialog;
struct FrameData;

class Win32Toolkit final : public Toolkit, public UiBridge {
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
    void setOperator(Operator* answerer) override;
    void closeOnTerminationSignals(WindowHandle frame) override;
    bool terminationRequested() const override { return terminating_; }
    int run() override;
    void quit(int exitCode) override;
    bool isWindow(WindowHandle window) const override;

    // UiBridge
    void postUser(WindowHandle window, int code, std::intptr_t arg) override;
    void postCommand(WindowHandle window, int id) override;
    std::intptr_t sendUser(WindowHandle window, int code, std::intptr_t arg) override;
    int sendControl(WindowHandle window, int controlId, ControlRequest request, int value) override;
    MessageAnswer messageBox(WindowHandle owner, std::string_view text, std::string_view caption,
                             MessageButtons buttons) override;
    FileDialogResult fileDialog(const FileDialogRequest& request) override;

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
    // Ends every wait of another thread with the default answer and refuses new ones.
    void shutDown();
    // Destroys every window without calling their handlers (the end of the program or a test).
    void destroyAll();
    // A console request or the session ending: as a termination signal on POSIX. Any thread.
    void requestTermination();

  private:
    struct Reply;
    struct Request {
        enum class Kind { user, command, control, box, file } kind;
        WindowHandle window = noWindow;
        int code = 0;
        std::intptr_t arg = 0;
        ControlRequest control = ControlRequest::getCheck;
        std::string text{};
        std::string caption{};
        MessageButtons buttons = MessageButtons::ok;
        FileDialogRequest file{};
        Reply* reply = nullptr;
    };
    struct Reply {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        std::intptr_t result = 0;
        MessageAnswer answer = MessageAnswer::ok;
        FileDialogResult file;
    };
    struct Entry {
        HWND hwnd = nullptr;
        Win32Dialog* dialog = nullptr;
        FrameData* frame = nullptr;
    };

    static LRESULT CALLBACK queueProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK frameProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT frameMessage(FrameData& frame, UINT message, WPARAM wParam, LPARAM lParam);
    void closeFrame(FrameData& frame);

    bool onUiThread() const { return std::this_thread::get_id() == uiThread_; }
    WindowHandle enter(const Entry& entry);
    Entry find(WindowHandle window) const;
    bool pressFocusedButton(HWND dialog);
    void queue(Request request);
    void wake();
    void sendAndWait(Request& request, Reply& reply);
    void deliverQueued();
    void deliver(Request& request);
    MessageAnswer answerBox(WindowHandle owner, std::string_view text, std::string_view caption,
                            MessageButtons buttons);
    FileDialogResult answerFile(const FileDialogRequest& request);
    static void finish(Reply& reply);
    void endOnTermination();
    void closeFrameWhenIdle();

    std::thread::id uiThread_;
    HWND queueWindow_ = nullptr;
    mutable std::mutex lock_;
    std::unordered_map<WindowHandle, Entry> windows_;
    std::deque<Request> queue_;
    std::deque<Reply*> waiting_;
    bool closing_ = false;
    bool wakePending_ = false;
    WindowHandle lastHandle_ = noWindow;
    std::function<void()> enterHook_;
    WindowHandle signalFrame_ = noWindow;
    bool creatingFrame_ = false;
    int modalDepth_ = 0;
    std::atomic<bool> terminating_{false};
    std::unique_ptr<Operator> boxes_;
    Operator* operator_ = nullptr;
    std::unique_ptr<TerminationScope> termination_;  // once the program asked for it
};

// The toolkit started by startToolkit, or null.
Win32Toolkit* win32Toolkit();

}  // namespace plixa::win32
