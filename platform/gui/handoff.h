#pragma once
// What the Qt and Win32 toolkits share: other threads' posts and sends queued to the UI thread,
// their waits for its reply, the boxes and file dialogs answered there, and ending the program
// on a termination request whatever box is open. A back end supplies its event loop's wake-up
// and the native calls that deliver a request to a window.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/gui/toolkit.h"
#include "platform/gui/ui_bridge.h"

namespace plixa {

class ToolkitHandoff : public Toolkit, public UiBridge {
  public:
    // On the thread that is to be the UI thread.
    ToolkitHandoff();
    ~ToolkitHandoff() override;

    // Toolkit
    void setOperator(Operator* answerer) override;
    bool terminationRequested() const override { return terminating_; }

    // UiBridge
    void postUser(WindowHandle window, int code, std::intptr_t arg) override;
    void postCommand(WindowHandle window, int id) override;
    std::intptr_t sendUser(WindowHandle window, int code, std::intptr_t arg) override;
    int sendControl(WindowHandle window, int controlId, ControlRequest request, int value) override;
    MessageAnswer messageBox(WindowHandle owner, std::string_view text, std::string_view caption,
                             MessageButtons buttons) override;
    FileDialogResult fileDialog(const FileDialogRequest& request) override;

    // Ends every wait of another thread with the default answer and refuses new ones. Any thread.
    void shutDown();

  protected:
    // Any thread: have the UI thread call deliverQueued soon.
    virtual void wake() = 0;
    // UI thread: hand a request to a live window; nothing (0) when it has gone.
    virtual std::intptr_t deliverUser(WindowHandle window, int code, std::intptr_t arg) = 0;
    virtual void deliverCommand(WindowHandle window, int id) = 0;
    // The dialog's controls, or null when it is not a live dialog.
    virtual DialogHost* controlHost(WindowHandle window) = 0;
    // The frame's handler while the frame is open, or null.
    virtual FrameHandler* frameHandler(WindowHandle window) = 0;
    // Termination: close the system's boxes and file dialogs that are open (as Esc does);
    // whether a frame or dialog is still being made; call closeFrameWhenIdle again shortly.
    virtual void closeOpenBoxes() = 0;
    virtual bool creatingWindow() const = 0;
    virtual void retryCloseLater() = 0;

    bool onUiThread() const { return std::this_thread::get_id() == uiThread_; }
    // UI thread: runs what other threads queued, in order.
    void deliverQueued();
    // The real boxes and file dialogs, used while no other operator is set.
    void setSystemOperator(std::unique_ptr<Operator> boxes);

    // A termination request ends the program as closing the frame does, whatever box is open:
    // the frame hears it first, the open boxes and file dialogs close, no new one is shown, and
    // the frame closes once the call that showed a box has returned to the event loop.
    void endOnTermination();
    void closeFrameWhenIdle();
    // The frame a termination request closes.
    WindowHandle signalFrame_ = noWindow;
    std::atomic<bool> terminating_{false};

  private:
    struct Reply;
    struct Request {
        enum class Kind { user, command, control, box, file } kind;
        WindowHandle window = noWindow;
        int code = 0;  // user code, command id, control id
        std::intptr_t arg = 0;
        ControlRequest control = ControlRequest::getCheck;
        std::string text{};
        std::string caption{};
        MessageButtons buttons = MessageButtons::ok;
        FileDialogRequest file{};
        Reply* reply = nullptr;  // set for a send: the sender waits on it
    };
    struct Reply {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        std::intptr_t result = 0;
        MessageAnswer answer = MessageAnswer::ok;
        FileDialogResult file;
    };

    void queue(Request request);
    void sendAndWait(Request& request, Reply& reply);
    void deliver(Request& request);
    int answerControl(WindowHandle window, int controlId, ControlRequest control, int value);
    MessageAnswer answerBox(WindowHandle owner, std::string_view text, std::string_view caption,
                            MessageButtons buttons);
    FileDialogResult answerFile(const FileDialogRequest& request);
    static void finish(Reply& reply);

    std::thread::id uiThread_;
    std::mutex lock_;  // the queue and the waiting senders
    std::deque<Request> queue_;
    std::deque<Reply*> waiting_;
    bool closing_ = false;
    int modalDepth_ = 0;  // boxes and file dialogs open (UI thread)
    std::unique_ptr<Operator> systemOperator_;
    Operator* operator_ = nullptr;
};

}  // namespace plixa
