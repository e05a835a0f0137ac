#include "platform/gui/qt/qt_toolkit.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QStyleHints>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/gui/qt/qt_dialog.h"
#include "platform/gui/qt/qt_text.h"
#include "platform/gui/start.h"

namespace plixa::qt {

class FrameWindow final : public QMainWindow {
  public:
    FrameWindow(QtToolkit& kit, const FrameSpec& spec, FrameHandler& handler)
        : kit_(kit), handler_(handler) {
        setWindowTitle(fromBytes(spec.title));
        // The shipped sizes of the program's icon where the toolkit has them, PICON else.
        if (QApplication::windowIcon().isNull() && spec.iconXpm)
            setWindowIcon(QIcon(QPixmap(spec.iconXpm)));
        if (spec.menu) {
            for (const MenuPopup& popup : spec.menu->popups) {
                QMenu* menu = menuBar()->addMenu(fromBytes(popup.text));
                for (const MenuItem& item : popup.items) {
                    QAction* action = menu->addAction(fromBytes(item.text));
                    const int command = item.command;
                    connect(action, &QAction::triggered, this, [this, command] {
                        if (!closed_)
                            handler_.onCommand(command);
                    });
                }
            }
        }
        auto* client = new QWidget(this);
        QPalette palette = client->palette();
        palette.setColor(QPalette::Window, QColor(128, 128, 128));
        client->setPalette(palette);
        client->setAutoFillBackground(true);
        setCentralWidget(client);
    }
    ~FrameWindow() override {
        if (!closed_)
            kit_.forget(handle);
    }

    WindowHandle handle = noWindow;

  protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        if (closed_)
            return;
        closed_ = true;
        handler_.onDestroy();
        kit_.forget(handle);
        QCoreApplication::exit(0);
    }

  private:
    QtToolkit& kit_;
    FrameHandler& handler_;
    bool closed_ = false;
};

namespace {

QtToolkit* started = nullptr;
PlixaApplication* application = nullptr;
int signalPipe[2] = {-1, -1};

// Each ends the program as closing the frame does; the exit status is 128 + its number.
constexpr int terminationSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

void onSignal(int number) {
    const char byte = static_cast<char>(number);
    // Nothing else is safe here; the UI thread closes the frame or notes the lost output.
    const int saved = errno;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

bool makePipe(int fds[2]) {
    if (::pipe(fds) != 0)
        return false;
    for (int i = 0; i < 2; ++i) {
        ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
        ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    }
    return true;
}

void drain(int fd) {
    char bytes[256];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
}

// The operator's real boxes and file dialogs.
class QtBoxes final : public Operator {
  public:
    explicit QtBoxes(QtToolkit& kit) : kit_(kit) {}

    MessageAnswer messageBox(WindowHandle owner, std::string_view text, std::string_view caption,
                             MessageButtons buttons) override {
        QMessageBox box(kit_.widget(owner));
        // Qt puts the program's name on a box without a title; a blank one keeps it untitled.
        box.setWindowTitle(caption.empty() ? QStringLiteral(" ") : fromBytes(caption));
        box.setTextFormat(Qt::PlainText);
        box.setText(fromBytes(text));
        box.setIcon(QMessageBox::NoIcon);
        if (buttons == MessageButtons::ok) {
            box.setStandardButtons(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Ok);
            box.exec();
            return MessageAnswer::ok;
        }
        if (buttons == MessageButtons::yesNo) {
            // As the file dialog asks before replacing a file: No unless the operator says Yes.
            box.setIcon(QMessageBox::Warning);
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::No);
            box.setEscapeButton(QMessageBox::No);
            return box.exec() == QMessageBox::Yes ? MessageAnswer::yes : MessageAnswer::no;
        }
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::Cancel);
        switch (box.exec()) {
            case QMessageBox::Yes:
                return MessageAnswer::yes;
            case QMessageBox::No:
                return MessageAnswer::no;
            default:
                return MessageAnswer::cancel;
        }
    }

    FileDialogResult fileDialog(const FileDialogRequest& request) override {
        QWidget* parent = kit_.widget(request.owner);
        const QString start = QFile::decodeName(QByteArray::fromStdString(request.initialPath));
        const QString filter = fromBytes(request.filter);
        const QString chosen = request.save
                                   ? QFileDialog::getSaveFileName(parent, QString(), start, filter)
                                   : QFileDialog::getOpenFileName(parent, QString(), start, filter);
        FileDialogResult result;
        if (chosen.isEmpty())
            return result;
        result.accepted = true;
        result.path = QFile::encodeName(chosen).toStdString();
        result.title = QFile::encodeName(QFileInfo(chosen).fileName()).toStdString();
        return result;
    }

  private:
    QtToolkit& kit_;
};

}  // namespace

CaretBlinkTimeout::CaretBlinkTimeout() {
    timer_.setSingleShot(true);
    timer_.setInterval(standard);
    QObject::connect(&timer_, &QTimer::timeout, [this] { stop(); });
    // Whoever sets a flash time of their own while the caret is held has the last word. The timer
    // is the context, so that the connection ends with this object.
    QObject::connect(QGuiApplication::styleHints(), &QStyleHints::cursorFlashTimeChanged, &timer_,
                     [this] {
                         if (!applying_)
                             stopped_ = false;
                     });
    timer_.start();
}

void CaretBlinkTimeout::interaction() {
    if (stopped_) {
        stopped_ = false;
        apply(blinkTime_);
    }
    timer_.start();
}

void CaretBlinkTimeout::apply(int flashTime) {
    applying_ = true;
    QApplication::setCursorFlashTime(flashTime);
    applying_ = false;
}

void CaretBlinkTimeout::setTimeout(std::chrono::milliseconds after) {
    timer_.setInterval(after);
    timer_.start();
}

void CaretBlinkTimeout::stop() {
    // A flash time of 0 already means a caret that does not blink; leave it to whoever set it.
    blinkTime_ = QApplication::cursorFlashTime();
    if (blinkTime_ > 0) {
        apply(0);
        stopped_ = true;
    }
}

bool PlixaApplication::notify(QObject* receiver, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
            // Widgets get each key press once from their window; the window itself is not a widget.
            if (receiver->isWidgetType() && enterHook) {
                const int key = static_cast<QKeyEvent*>(event)->key();
                if (key == Qt::Key_Return || key == Qt::Key_Enter)
                    enterHook();
            }
            caretBlink.interaction();
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::FocusIn:
        case QEvent::InputMethod:
            caretBlink.interaction();
            break;
        default:
            break;
    }
    return QApplication::notify(receiver, event);
}

QtToolkit* qtToolkit() {
    return started;
}

QtToolkit::QtToolkit() {
    setSystemOperator(std::make_unique<QtBoxes>(*this));
    if (makePipe(wakePipe_)) {
        wakeNotifier_ = std::make_unique<QSocketNotifier>(wakePipe_[0], QSocketNotifier::Read);
        QObject::connect(wakeNotifier_.get(), &QSocketNotifier::activated, wakeNotifier_.get(),
                         [this] {
                             drain(wakePipe_[0]);
                             if (creatingDialog_ == 0)
                                 deliverQueued();
                         });
    }
}

QtToolkit::~QtToolkit() {
    shutDown();
    wakeNotifier_.reset();
    signalNotifier_.reset();
    for (int fd : wakePipe_) {
        if (fd >= 0)
            ::close(fd);
    }
}

void QtToolkit::forget(WindowHandle window) {
    windows_.forget(window);
}

bool QtToolkit::isWindow(WindowHandle window) const {
    return windows_.contains(window);
}

QWidget* QtToolkit::widget(WindowHandle window) const {
    return windows_.find(window).widget;
}

QWidget* QtToolkit::controlWidget(WindowHandle window, int controlId) const {
    const Entry entry = windows_.find(window);
    return entry.dialog ? entry.dialog->control(controlId) : nullptr;
}

WindowHandle QtToolkit::createFrame(const FrameSpec& spec, FrameHandler& handler) {
    auto* frame = new FrameWindow(*this, spec, handler);
    frame->handle = windows_.enter(Entry{frame, nullptr, &handler});
    // Signals caught before the frame existed close it: its creation may already show a box.
    if (signalNotifier_ && !isWindow(signalFrame_))
        signalFrame_ = frame->handle;
    creatingFrame_ = true;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 960);
    frame->resize(area.width() / 2, area.height() / 2);
    frame->move(area.topLeft());
    frame->show();
    // Dialogs are placed relative to the frame's client area, which is only where it will stay
    // once the window system has mapped and decorated the frame; wait for that, briefly.
    QElapsedTimer waited;
    waited.start();
    while (frame->windowHandle() && !frame->windowHandle()->isExposed() && waited.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    handler.onCreate(frame->handle);
    creatingFrame_ = false;
    return frame->handle;
}

WindowHandle QtToolkit::createDialog(const DialogTemplate& dialogTemplate,
                                     std::unique_ptr<Dialog> dialog, WindowHandle owner) {
    if (!dialog)
        return noWindow;
    const Entry ownerEntry = windows_.find(owner);
    QWidget* parent = ownerEntry.widget;
    QPoint origin(0, 0);
    if (auto* frame = dynamic_cast<QMainWindow*>(parent)) {
        origin = frame->centralWidget()->mapToGlobal(QPoint(0, 0));
    } else if (parent) {
        origin = parent->mapToGlobal(QPoint(0, 0));
    }
    const WindowHandle handle = windows_.enter(Entry{});
    // Owned by its surface from here on, which is deleted when the window is destroyed.
    auto* host = new QtDialog(*this, dialogTemplate, std::move(dialog), handle, parent);
    windows_.set(handle, Entry{host->widget(), host, nullptr});
    host->widget()->move(
        origin + QPoint(dluToPixelsX(dialogTemplate.rect.x), dluToPixelsY(dialogTemplate.rect.y)));
    host->init();
    if (!host->gone()) {
        host->widget()->show();
        waitUntilFramed(host->widget());
        host->showCaption();
    }
    return handle;
}

// What the window posted to itself or its owner in its creation (the Method window's size
// requests) must find it framed by the window manager: a window resized before that is placed
// as if it had no title bar, and its frame guessed. The toolkit's own posts and the operator's
// input wait; a window manager that never frames it costs a short wait once.
void QtToolkit::waitUntilFramed(QWidget* window) {
    ++creatingDialog_;
    QElapsedTimer waited;
    waited.start();
    while (window->windowHandle() && !window->windowHandle()->isExposed() &&
           waited.elapsed() < 3000) {
        QCoreApplication::processEvents(
            QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (--creatingDialog_ == 0)
        wake();
}

void QtToolkit::wake() {
    const char byte = 1;
    // A full pipe already holds a wake-up; the queue is drained whole on each one.
    [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &byte, 1);
}

Dialog* QtToolkit::dialog(WindowHandle window) {
    const Entry entry = windows_.find(window);
    return entry.dialog ? entry.dialog->dialog() : nullptr;
}

void QtToolkit::closeWindow(WindowHandle window) {
    const Entry entry = windows_.find(window);
    if (entry.dialog) {
        entry.dialog->command(idCancel, Notification::click);
    } else if (entry.frame) {
        entry.widget->close();
    }
}

void QtToolkit::setEnterHook(std::function<void()> hook) {
    if (application)
        application->enterHook = std::move(hook);
}

void QtToolkit::closeOnTerminationSignals(WindowHandle frame) {
    if (frame != noWindow)
        signalFrame_ = frame;
    if (signalNotifier_)
        return;
    if (!makePipe(signalPipe))
        return;
    signalNotifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, signalNotifier_.get(),
                     [this] { readSignals(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : terminationSignals)
        sigaction(number, &action, nullptr);
    // A write to a closed pipe fails with EPIPE, and the program goes on; the signal only says
    // that it happened.
    sigaction(SIGPIPE, &action, nullptr);
}

void QtToolkit::readSignals() {
    bool ending = false;
    char bytes[64];
    for (ssize_t got; (got = ::read(signalPipe[0], bytes, sizeof bytes)) > 0;) {
        for (ssize_t i = 0; i < got; ++i) {
            const int number = static_cast<unsigned char>(bytes[i]);
            if (number == SIGPIPE) {
                if (!outputLost_ && lostOutput_) {
                    outputLost_ = true;
                    lostOutput_();
                }
                continue;
            }
            if (endingSignal_ == 0)
                endingSignal_ = number;
            ending = true;
        }
    }
    if (ending)
        endOnTermination();
}

void QtToolkit::noteOutputLostAtTheEnd() {
    if (signalPipe[0] < 0)
        return;
    char bytes[64];
    for (ssize_t got; (got = ::read(signalPipe[0], bytes, sizeof bytes)) > 0;) {
        for (ssize_t i = 0; i < got; ++i) {
            if (static_cast<unsigned char>(bytes[i]) == SIGPIPE && !outputLost_ && lostOutput_) {
                outputLost_ = true;
                lostOutput_();
            }
        }
    }
}

int QtToolkit::run() {
    const int code = QApplication::exec();
    const int signal = std::exchange(endingSignal_, 0);
    return signal != 0 ? 128 + signal : code;
}

// The modal boxes and file dialogs are the top-level windows that are modal.
void QtToolkit::closeOpenBoxes() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->isModal())
            window->close();
    }
}

void QtToolkit::retryCloseLater() {
    QTimer::singleShot(10, signalNotifier_.get(), [this] { closeFrameWhenIdle(); });
}

void QtToolkit::quit(int exitCode) {
    QCoreApplication::exit(exitCode);
}

std::intptr_t QtToolkit::deliverUser(WindowHandle window, int code, std::intptr_t arg) {
    const Entry entry = windows_.find(window);
    if (entry.dialog)
        return entry.dialog->user(code, arg);
    if (entry.frame)
        return entry.frame->onUser(code, arg);
    return 0;
}

void QtToolkit::deliverCommand(WindowHandle window, int id) {
    const Entry entry = windows_.find(window);
    if (entry.dialog)
        entry.dialog->command(id, Notification::click);
    else if (entry.frame)
        entry.frame->onCommand(id);
}

DialogHost* QtToolkit::controlHost(WindowHandle window) {
    const Entry entry = windows_.find(window);
    return entry.dialog && !entry.dialog->gone() ? entry.dialog : nullptr;
}

}  // namespace plixa::qt

namespace plixa {

namespace {

bool constructing = false;
QString* firstWarning = nullptr;  // all warnings so far, one a line

// While the application object is made, Qt's complaints about the display are held back and the
// one about the display becomes the reason of the single line printed when Qt gives up.
void reportFatal(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (!constructing)
        return;
    if (type == QtFatalMsg) {
        QString reason = message.section(QLatin1Char('\n'), 0, 0);
        if (firstWarning) {
            for (const QString& line : firstWarning->split(QLatin1Char('\n'))) {
                if (line.contains(QLatin1String("display"), Qt::CaseInsensitive)) {
                    reason = line;
                    break;
                }
            }
        }
        std::fprintf(stderr, "plixa: cannot open a display: %s\n",
                     reason.simplified().toLocal8Bit().constData());
        std::_Exit(2);
    }
    if (firstWarning && (type == QtWarningMsg || type == QtCriticalMsg)) {
        if (!firstWarning->isEmpty())
            *firstWarning += QLatin1Char('\n');
        *firstWarning += message;
    }
}

bool hasValue(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

std::atomic<bool> connectionBroke{false};
QtMessageHandler passOn = nullptr;

// Every message goes on as before; the one Qt prints before it ends the process with exit()
// for a window system that went away is remembered, so that the exit says so.
void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("connection broke")))
        connectionBroke.store(true);
    if (passOn)
        passOn(type, context, message);
}

// Without XDG_RUNTIME_DIR (root's shell, a bare Xvfb) Qt makes a folder for itself and warns
// at every start. The program names that same private folder: made when missing, used only
// when it is a real folder of this user's that nobody else may enter (else Qt says why not).
void lendRuntimeFolder() {
    if (hasValue("XDG_RUNTIME_DIR"))
        return;
    const passwd* user = ::getpwuid(::geteuid());
    if (user == nullptr || user->pw_name == nullptr)
        return;
    const char* temp = std::getenv("TMPDIR");
    std::string folder = hasValue("TMPDIR") ? temp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    folder += std::string("/runtime-") + user->pw_name;
    ::mkdir(folder.c_str(), 0700);
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid() || (status.st_mode & 0777) != 0700)
        return;
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

}  // namespace

bool displayConnectionLost() {
    return connectionBroke.load();
}

bool startToolkit(int& argc, char** argv, std::string& error) {
    if (qt::application)
        return true;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool chosen = platform && *platform;
    if (!chosen && !hasValue("DISPLAY") && !hasValue("WAYLAND_DISPLAY")) {
        error = "no display: DISPLAY is not set (run it on a desktop or under xvfb-run)";
        return false;
    }
    lendRuntimeFolder();
    // Qt ends the process when it cannot reach the display; say so in one line instead.
    QString warning;
    firstWarning = &warning;
    constructing = true;
    passOn = qInstallMessageHandler(reportFatal);
    qt::application = new qt::PlixaApplication(argc, argv);
    qInstallMessageHandler(watchMessages);
    constructing = false;
    firstWarning = nullptr;
    if (!warning.isEmpty())
        std::fprintf(stderr, "%s\n", warning.toLocal8Bit().constData());
    qt::application->setQuitOnLastWindowClosed(false);
    // The desktop entry's name (packaging/), so that the task bar and Wayland match the
    // windows to the launcher; and its icon in every size the package installs.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.plixa.plixa"));
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/plixa-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);
    // Qt took the locale from the environment; numbers in files and on the wire use '.'.
    std::setlocale(LC_NUMERIC, "C");
    qt::started = new qt::QtToolkit();
    installToolkit(qt::started);
    installUiBridge(qt::started);
    return true;
}

void shutDownToolkit() {
    if (qt::QtToolkit* kit = qt::started)
        kit->shutDown();
}

void stopToolkit() {
    if (!qt::application)
        return;
    installUiBridge(nullptr);
    installToolkit(nullptr);
    qt::started->shutDown();
    qt::started->noteOutputLostAtTheEnd();
    // Menus and owned dialogs are top-level too and go with their parent, so the parentless
    // ones are picked out before any is deleted.
    QWidgetList roots;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->parentWidget())
            roots.push_back(window);
    }
    for (QWidget* window : roots)
        delete window;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete qt::started;
    qt::started = nullptr;
    delete qt::application;
    qt::application = nullptr;
}

}  // namespace plixa
