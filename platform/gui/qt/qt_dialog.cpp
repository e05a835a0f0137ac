#include "platform/gui/qt/qt_dialog.h"

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/gui/qt/qt_fonts.h"
#include "platform/gui/qt/qt_text.h"
#include "platform/gui/qt/qt_toolkit.h"

namespace plixa::qt {

class DialogSurface final : public QDialog {
  public:
    DialogSurface(QtDialog& host, QWidget* parent) : QDialog(parent), host_(&host) {}

    std::unique_ptr<QtDialog> owned;
    QtDialog* host_;
    bool closeBox = true;

    void reject() override { host_->command(idCancel, Notification::click); }
    void accept() override {}

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
            case Qt::Key_Escape:
                host_->command(idCancel, Notification::click);
                return;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                // A focused push button is pressed (it left the key to its window, not being a
                // default button); elsewhere Enter is the window's command 1.
                if (auto* button = qobject_cast<QPushButton*>(focusWidget());
                    button && button->window() == this && button->isEnabled()) {
                    button->click();
                } else {
                    host_->command(idOk, Notification::click);
                }
                return;
            default:
                QDialog::keyPressEvent(event);
        }
    }
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        // Some window managers draw a close box whatever the window asked for; a window that has
        // none (Init, Error) must not be closed through it.
        if (closeBox)
            host_->command(idCancel, Notification::click);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        host_->paint(painter);
    }
};

namespace {

class QtPainter final : public Painter {
  public:
    explicit QtPainter(QPainter& painter) : painter_(painter) {}

    void fillRect(const PixelRect& r, Rgb fill) override {
        if (r.width() > 0 && r.height() > 0) {
            painter_.fillRect(QRect(r.left, r.top, r.width(), r.height()), toColor(fill));
        }
    }
    void rectangle(const PixelRect& r, Rgb fill, Rgb outline) override {
        if (r.width() <= 0 || r.height() <= 0)
            return;
        painter_.fillRect(QRect(r.left, r.top, r.width(), r.height()), toColor(outline));
        if (r.width() > 2 && r.height() > 2) {
            painter_.fillRect(QRect(r.left + 1, r.top + 1, r.width() - 2, r.height() - 2),
                              toColor(fill));
        }
    }

  private:
    static QColor toColor(Rgb c) { return QColor(c.r, c.g, c.b); }
    QPainter& painter_;
};

QRect toPixels(const DluRect& r) {
    return QRect(dluToPixelsX(r.x), dluToPixelsY(r.y), dluToPixelsX(r.width),
                 dluToPixelsY(r.height));
}

bool isStatic(ControlKind kind) {
    return kind == ControlKind::staticLeft || kind == ControlKind::staticCenter ||
           kind == ControlKind::staticRight;
}

}  // namespace

QtDialog::QtDialog(QtToolkit& kit, const DialogTemplate& t, std::unique_ptr<Dialog> dialog,
                   WindowHandle handle, QWidget* owner)
    : kit_(kit), dialog_(std::move(dialog)), handle_(handle) {
    surface_ = new DialogSurface(*this, owner);
    surface_->owned.reset(this);
    surface_->setModal(false);

    // Customized: only the hints below, so never a minimise, maximise or help button.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if (t.style & ds::caption)
        flags |= Qt::WindowTitleHint;
    if (t.style & ds::systemMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    surface_->setWindowFlags(flags);
    surface_->closeBox = (t.style & ds::systemMenu) != 0;
    surface_->setWindowTitle(fromBytes(t.caption));
    surface_->setFont(dialogFont(t));
    surface_->setFixedSize(dluToPixelsX(t.rect.width), dluToPixelsY(t.rect.height));

    controls_.reserve(t.controls.size());
    QButtonGroup* radioGroup = nullptr;
    for (const ControlTemplate& c : t.controls)
        build(c, radioGroup);
    DialogAttach::attach(*dialog_, this, handle_);
}

QtDialog::~QtDialog() {
    for (Control& c : controls_)
        c.adapter->detach(surface_);
    if (!destroyed_)
        kit_.forget(handle_);
    DialogAttach::attach(*dialog_, nullptr, noWindow);
}

QWidget* QtDialog::widget() const {
    return surface_;
}

QWidget* QtDialog::control(int id) const {
    const ControlAdapter* c = find(id);
    return c ? c->widget() : nullptr;
}

ControlAdapter* QtDialog::find(int id) const {
    for (const Control& c : controls_) {
        if (c.id == id)
            return c.adapter.get();
    }
    return nullptr;
}

void QtDialog::build(const ControlTemplate& t, QButtonGroup*& radioGroup) {
    // The surface is in template pixels already, so the window's lamps are painted on it right
    // where the template has them: a lamp needs no widget of its own.
    if (t.kind == ControlKind::lamp)
        return;
    const int id = t.id;
    Report report = [this, id](Notification n) { command(id, n); };
    std::unique_ptr<ControlAdapter> adapter;
    switch (t.kind) {
        case ControlKind::edit:
        case ControlKind::multiLineEdit:
            adapter = makeEditControl(t, surface_, std::move(report));
            break;
        case ControlKind::pushButton:
        case ControlKind::autoCheckBox:
        case ControlKind::autoRadioButton:
            adapter = makeButtonControl(t, surface_, radioGroup, std::move(report));
            break;
        case ControlKind::dropDownList:
        case ControlKind::listBox:
            adapter = makeListControl(t, surface_, std::move(report));
            break;
        default:
            adapter = makeStaticControl(t, surface_);
            break;
    }
    QWidget* w = adapter->widget();
    w->setGeometry(adapter->placed(toPixels(t.rect)));

    const bool focusable = !isStatic(t.kind) && t.kind != ControlKind::groupBox &&
                           t.kind != ControlKind::etchedFrame && t.kind != ControlKind::progressBar;
    if (!focusable) {
        w->setFocusPolicy(Qt::NoFocus);
    } else {
        w->setFocusPolicy((t.style & cs::tabStop) ? Qt::StrongFocus : Qt::ClickFocus);
    }
    controls_.push_back(Control{id, t.style, std::move(adapter)});
}

void QtDialog::init() {
    ++busy_;
    bool defaultFocus = dialog_->onInit();
    if (!destroyed_ && defaultFocus) {
        for (const Control& c : controls_) {
            QWidget* w = c.adapter->widget();
            if ((c.style & cs::tabStop) && w->focusPolicy() != Qt::NoFocus && w->isEnabled()) {
                w->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
    leave();
}

void QtDialog::command(int id, Notification notification) {
    if (destroyed_)
        return;
    ++busy_;
    dialog_->onCommand(id, notification);
    leave();
}

std::intptr_t QtDialog::user(int code, std::intptr_t arg) {
    if (destroyed_)
        return 0;
    ++busy_;
    std::intptr_t result = dialog_->onUser(code, arg);
    leave();
    return result;
}

void QtDialog::paint(QPainter& painter) {
    if (destroyed_)
        return;
    ++busy_;
    QtPainter adapter(painter);
    dialog_->onPaint(adapter);
    leave();
}

void QtDialog::leave() {
    if (--busy_ == 0 && deletePending_) {
        deletePending_ = false;
        surface_->deleteLater();
    }
}

void QtDialog::destroy() {
    if (destroyed_)
        return;
    destroyed_ = true;
    kit_.forget(handle_);
    DialogAttach::attach(*dialog_, nullptr, noWindow);
    surface_->hide();
    if (busy_ == 0) {
        surface_->deleteLater();
    } else {
        deletePending_ = true;
    }
}

void QtDialog::setText(int id, std::string_view text) {
    if (id == 0)
        return;
    if (ControlAdapter* c = find(id))
        c->setText(text);
}

std::size_t QtDialog::getText(int id, char* buffer, std::size_t capacity) const {
    const ControlAdapter* c = find(id);
    return c ? copyBytes(c->text(), buffer, capacity) : 0;
}

void QtDialog::setCheck(int id, bool checked) {
    if (ControlAdapter* c = find(id))
        c->setCheck(checked);
}

bool QtDialog::isChecked(int id) const {
    const ControlAdapter* c = find(id);
    return c && c->isChecked();
}

void QtDialog::clearItems(int id) {
    if (ControlAdapter* c = find(id))
        c->clearItems();
}

int QtDialog::addItem(int id, std::string_view text) {
    ControlAdapter* c = find(id);
    return c ? c->addItem(text) : -1;
}

int QtDialog::insertItem(int id, int index, std::string_view text) {
    ControlAdapter* c = find(id);
    return c ? c->insertItem(index, text) : -1;
}

void QtDialog::deleteItem(int id, int index) {
    ControlAdapter* c = find(id);
    if (c && index >= 0)
        c->deleteItem(index);
}

int QtDialog::itemCount(int id) const {
    const ControlAdapter* c = find(id);
    return c ? c->itemCount() : 0;
}

std::size_t QtDialog::getItemText(int id, int index, char* buffer, std::size_t capacity) const {
    const ControlAdapter* c = find(id);
    if (!c || index < 0 || index >= c->itemCount())
        return 0;
    return copyBytes(c->itemText(index), buffer, capacity);
}

void QtDialog::setSelection(int id, int index) {
    ControlAdapter* c = find(id);
    if (!c)
        return;
    if (index < -1 || index >= c->itemCount())
        index = -1;
    c->setSelection(index);
}

int QtDialog::selection(int id) const {
    const ControlAdapter* c = find(id);
    return c ? c->selection() : -1;
}

void QtDialog::setReadOnly(int id, bool readOnly) {
    if (ControlAdapter* c = find(id))
        c->setReadOnly(readOnly);
}

void QtDialog::setEnabled(int id, bool enabled) {
    if (const ControlAdapter* c = find(id))
        c->widget()->setEnabled(enabled);
}

void QtDialog::setFocus(int id) {
    if (const ControlAdapter* c = find(id))
        c->widget()->setFocus(Qt::OtherFocusReason);
}

bool QtDialog::hasFocus(int id) const {
    const ControlAdapter* c = find(id);
    return c && c->widget()->hasFocus();
}

void QtDialog::replaceSelection(int id, std::string_view text) {
    if (ControlAdapter* c = find(id))
        c->replaceSelection(text);
}

void QtDialog::appendText(int id, std::string_view text) {
    if (ControlAdapter* c = find(id))
        c->appendText(text);
}

void QtDialog::cutAllText(int id) {
    if (ControlAdapter* c = find(id))
        c->cutAllText();
}

void QtDialog::setFixedPitchFont(int id) {
    if (const ControlAdapter* c = find(id))
        c->widget()->setFont(fixedPitchFont());
}

void QtDialog::setTopIndex(int id, int index) {
    if (ControlAdapter* c = find(id))
        c->setTopIndex(index);
}

int QtDialog::topIndex(int id) const {
    const ControlAdapter* c = find(id);
    return c ? c->topIndex() : 0;
}

void QtDialog::setVisible(int id, bool visible) {
    if (const ControlAdapter* c = find(id))
        c->widget()->setVisible(visible);
}

void QtDialog::addProgressBar(int id, const PixelRect& rect) {
    std::unique_ptr<ControlAdapter> bar = makeProgressBar(surface_);
    bar->widget()->setFocusPolicy(Qt::NoFocus);
    bar->widget()->setGeometry(rect.left, rect.top, rect.width(), rect.height());
    bar->widget()->show();
    controls_.push_back(Control{id, cs::border, std::move(bar)});
}

void QtDialog::setProgressRange(int id, int low, int high) {
    if (ControlAdapter* c = find(id))
        c->setProgressRange(low, high);
}

void QtDialog::setProgressStep(int id, int step) {
    if (ControlAdapter* c = find(id))
        c->setProgressStep(step);
}

void QtDialog::stepProgress(int id) {
    if (ControlAdapter* c = find(id))
        c->stepProgress();
}

int QtDialog::progressPosition(int id) const {
    const ControlAdapter* c = find(id);
    return c ? c->progressPosition() : 0;
}

void QtDialog::invalidate(const PixelRect& rect) {
    surface_->update(QRect(rect.left, rect.top, rect.width(), rect.height()));
}

void QtDialog::invalidateAll() {
    surface_->update();
}

void QtDialog::setCaption(std::string_view caption) {
    surface_->setWindowTitle(fromBytes(caption));
    showCaption();
}

// Qt tells the window manager the program's name for an empty title; the window's own caption
// is what its title bar must show, empty included.
void QtDialog::showCaption() {
    if (!surface_->windowTitle().isEmpty() || !surface_->windowHandle())
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    const auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return value;
    };
    const auto window = static_cast<xcb_window_t>(surface_->winId());
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    for (const char* name : {"_NET_WM_NAME", "_NET_WM_ICON_NAME"}) {
        const xcb_atom_t property = atom(name);
        if (property != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, utf8, 8, 0,
                                "");
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, 0, "");
    xcb_flush(connection);
}

namespace {
// The frame the window manager last gave a dialog: the best guess for one not yet framed.
QMargins lastDialogFrame;
}  // namespace

// A window manager decorates a new window a little after it is shown (the toolkit waits for
// that); a window it has not framed yet is taken to get the frame dialogs got before.
QMargins QtDialog::frameMargins() const {
    const QRect frame = surface_->frameGeometry();
    const QRect inner = surface_->geometry();
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                           frame.right() - inner.right(), frame.bottom() - inner.bottom());
    if (!margins.isNull()) {
        lastDialogFrame = margins;
        return margins;
    }
    const bool framed = surface_->windowHandle() && surface_->windowHandle()->isExposed();
    return framed ? margins : lastDialogFrame;
}

PixelRect QtDialog::windowRect() const {
    const QRect frame = surface_->geometry().marginsAdded(frameMargins());
    return PixelRect{frame.left(), frame.top(), frame.left() + frame.width(),
                     frame.top() + frame.height()};
}

void QtDialog::setWindowSize(int width, int height) {
    const QMargins margins = frameMargins();
    const int extraX = margins.left() + margins.right();
    const int extraY = margins.top() + margins.bottom();
    surface_->setFixedSize(std::max(0, width - extraX), std::max(0, height - extraY));
}

void QtDialog::moveWindow(int x, int y) {
    surface_->move(x, y);
}

}  // namespace plixa::qt
