#pragma once
// The Qt side of the toolkit. Only platform/gui/qt and the GUI tests include this.

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/gui/handoff.h"
#include "platform/gui/window_table.h"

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

class QtToolkit final : public ToolkitHandoff {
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
    void closeOnTerminationSignals(WindowHandle frame) override;
    void setLostOutputHook(std::function<void()> hook) override { lostOutput_ = std::move(hook); }
    int run() override;
    void quit(int exitCode) override;
    bool isWindow(WindowHandle window) const override;

    // For the toolkit's own classes and the GUI tests (UI thread).
    QWidget* widget(WindowHandle window) const;
    QWidget* controlWidget(WindowHandle window, int controlId) const;
    void forget(WindowHandle window);
    // A write that failed after the main loop (the worker's last words at the end) is noted too.
    void noteOutputLostAtTheEnd();

  private:
    struct Entry {
        QWidget* widget = nullptr;
        QtDialog* dialog = nullptr;
        FrameHandler* frame = nullptr;
    };

    // ToolkitHandoff
    void wake() override;
    std::intptr_t deliverUser(WindowHandle window, int code, std::intptr_t arg) override;
    void deliverCommand(WindowHandle window, int id) override;
    DialogHost* controlHost(WindowHandle window) override;
    FrameHandler* frameHandler(WindowHandle window) override { return windows_.find(window).frame; }
    void closeOpenBoxes() override;
    bool creatingWindow() const override { return creatingFrame_ || creatingDialog_ > 0; }
    void retryCloseLater() override;

    void readSignals();
    void waitUntilFramed(QWidget* window);

    WindowTable<Entry> windows_;
    int wakePipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> wakeNotifier_;
    std::unique_ptr<QSocketNotifier> signalNotifier_;
    bool creatingFrame_ = false;
    int creatingDialog_ = 0;  // waiting for a new dialog's frame
    int endingSignal_ = 0;    // the first one's number, for run()'s exit code
    std::function<void()> lostOutput_;
    bool outputLost_ = false;
};

// The toolkit started by startToolkit, or null.
QtToolkit* qtToolkit();

}  // namespace plixa::qt
