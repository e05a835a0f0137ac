#pragma once
// The Qt side of the toolkit. Only platform/gui/qt and the GUI tests include this.

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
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

class QWidget;

namespace plixa::qt {

class QtDialog;
class FrameWindow;

// Stops the carets blinking a while after the operator's last key, click or focus change, as
// GTK desktops do (10 s unless set otherwise) and Windows does in its own edit boxes: a program
// left open beside the bench for hours would otherwise wake twice a second for the caret alone.
// The caret then stays shown; the next input sets it blinking again at the desktop's rate.
class CaretBlinkTimeout {
  public:
    static constexpr std::chrono::milliseconds standard{10000};
    CaretBlinkTimeout();
    void interaction();
    void setTimeout(std::chrono::milliseconds after);

  private:
    void stop();
    void apply(int flashTime);
    QTimer timer_;
    int blinkTime_ = 0;  // the flash time that stop() took away
    bool stopped_ = false;
    bool applying_ = false;
};

// Sees every key press once, before the widget it is for.
class PlixaApplication final : public QApplication {
  public:
    PlixaApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
    std::function<void()> enterHook;
    CaretBlinkTimeout caretBlink;
};

class QtToolkit final : public Toolkit, public UiBridge {
  public:
    QtToolkit();
    ~QtToolkit() override;

    // Toolkit
    WindowHandle createFrame(const FrameSpec& spec, FrameHandler& handler) override;
    WindowHandle createDialog(const DialogTemplate& dialogTemplate, std::unique_ptr<Dialog> dialog,
                              WindowHandle owner) override;
    Dialog* dialog(WindowHandle window) override;
    void closeWindow(WindowHandle window) override;
    void setEnterHook(std::function<void()> hook) override;
    void setOperator(Operator* answerer) override;
    void closeOnTerminationSignals(WindowHandle frame) override;
    void setLostOutputHook(std::function<void()> hook) override { lostOutput_ = std::move(hook); }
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

    // For the toolkit's own classes and the GUI tests (UI thread).
    QWidget* widget(WindowHandle window) const;
    QWidget* controlWidget(WindowHandle window, int controlId) const;
    void forget(WindowHandle window);
    // Ends every wait of another thread with the default answer and refuses new ones.
    void shutDown();
    // A write that failed after the main loop (the worker's last words at the end) is noted too.
    void noteOutputLostAtTheEnd();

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
    struct Entry {
        QWidget* widget = nullptr;
        QtDialog* dialog = nullptr;
        FrameHandler* frame = nullptr;
    };

    bool onUiThread() const { return std::this_thread::get_id() == uiThread_; }
    WindowHandle enter(const Entry& entry);
    Entry find(WindowHandle window) const;
    void queue(Request request);
    void sendAndWait(Request& request, Reply& reply);
    void deliverQueued();
    void deliver(Request& request);
    MessageAnswer answerBox(WindowHandle owner, std::string_view text, std::string_view caption,
                            MessageButtons buttons);
    FileDialogResult answerFile(const FileDialogRequest& request);
    static void finish(Reply& reply);
    void readSignals();
    void endOnSignal();
    void closeFrameWhenIdle();
    void waitUntilFramed(QWidget* window);
    void wake();

    std::thread::id uiThread_;
    mutable std::mutex lock_;
    std::unordered_map<WindowHandle, Entry> windows_;
    std::deque<Request> queue_;
    std::deque<Reply*> waiting_;
    bool closing_ = false;
    WindowHandle lastHandle_ = noWindow;
    int wakePipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> wakeNotifier_;
    std::unique_ptr<QSocketNotifier> signalNotifier_;
    WindowHandle signalFrame_ = noWindow;
    bool creatingFrame_ = false;
    int creatingDialog_ = 0;    // waiting for a new dialog's frame
    int modalDepth_ = 0;        // boxes and file dialogs open
    bool terminating_ = false;  // a termination signal came
    int endingSignal_ = 0;      // the first one's number, for run()'s exit code
    std::function<void()> lostOutput_;
    bool outputLost_ = false;
    std::unique_ptr<Operator> qtOperator_;
    Operator* operator_ = nullptr;
    int exitCode_ = 0;
};

// The toolkit started by startToolkit, or null.
QtToolkit* qtToolkit();

}  // namespace plixa::qt
