#include "platform/gui/qt/qt_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegion>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextDocument>
#include <algorithm>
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

// A group box that draws only its etched line and caption, so that the dialog's own painting
// inside it (the lamps) stays visible, as under the dialog manager.
class GroupFrame final : public QWidget {
  public:
    GroupFrame(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setTitle(const QString& title) {
        update(titleRect());
        title_ = title;
        reshape();
        update(titleRect());
    }
    const QString& title() const { return title_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRect r = lineRect();
        p.setPen(palette().color(QPalette::Mid));
        p.drawRect(r);
        p.setPen(palette().color(QPalette::Light));
        p.drawRect(r.translated(1, 1));
        if (!title_.isEmpty()) {
            const QRect text = titleRect();
            p.fillRect(text, palette().color(QPalette::Window));
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(text, Qt::AlignCenter | Qt::TextSingleLine, title_);
        }
    }
    void resizeEvent(QResizeEvent*) override { reshape(); }

  private:
    QRect lineRect() const {
        const int top = QFontMetrics(font()).height() / 2;
        return QRect(0, top, width() - 2, height() - top - 2);
    }
    QRect titleRect() const {
        const QFontMetrics metrics(font());
        return title_.isEmpty()
                   ? QRect()
                   : QRect(8, 0, metrics.horizontalAdvance(title_) + 4, metrics.height());
    }
    // The widget is only its lines and caption, so that an update inside the group (the lamps)
    // repaints neither of them.
    void reshape() {
        const QRect lines = lineRect();
        QRegion shape(rect());
        shape -= QRegion(lines.adjusted(2, 2, 0, 0));
        setMask(shape | QRegion(titleRect()));
    }

    QString title_;
};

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

Qt::Alignment staticAlignment(ControlKind kind) {
    switch (kind) {
        case ControlKind::staticCenter:
            return Qt::AlignHCenter | Qt::AlignTop;
        case ControlKind::staticRight:
            return Qt::AlignRight | Qt::AlignTop;
        default:
            return Qt::AlignLeft | Qt::AlignTop;
    }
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
    // The controls outlive this object by a moment and may still report (losing the focus as
    // they go); nothing of theirs may reach it any more.
    for (Control& c : controls_) {
        c.widget->disconnect(surface_);
        if (c.kind == ControlKind::listBox)
            static_cast<QListWidget*>(c.widget)->selectionModel()->disconnect(surface_);
    }
    for (auto& [edit, watch] : focusWatches_) {
        edit->removeEventFilter(watch);
        delete watch;
    }
    if (!destroyed_)
        kit_.forget(handle_);
    DialogAttach::attach(*dialog_, nullptr, noWindow);
}

QWidget* QtDialog::widget() const {
    return surface_;
}

QWidget* QtDialog::control(int id) const {
    const Control* c = find(id);
    return c ? c->widget : nullptr;
}

QtDialog::Control* QtDialog::find(int id) {
    for (Control& c : controls_) {
        if (c.id == id)
            return &c;
    }
    return nullptr;
}

const QtDialog::Control* QtDialog::find(int id) const {
    for (const Control& c : controls_) {
        if (c.id == id)
            return &c;
    }
    return nullptr;
}

void QtDialog::build(const ControlTemplate& t, QButtonGroup*& radioGroup) {
    QWidget* w = nullptr;
    QButtonGroup* group = nullptr;
    const int id = t.id;
    switch (t.kind) {
        case ControlKind::staticLeft:
        case ControlKind::staticCenter:
        case ControlKind::staticRight: {
            auto* label = new QLabel(fromBytes(t.text), surface_);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(staticAlignment(t.kind));
            w = label;
            break;
        }
        case ControlKind::groupBox:
            w = new GroupFrame(fromBytes(t.text), surface_);
            break;
        case ControlKind::etchedFrame: {
            auto* frame = new QFrame(surface_);
            frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
            w = frame;
            break;
        }
        case ControlKind::edit: {
            auto* edit = new QLineEdit(fromBytes(t.text), surface_);
            edit->setFrame((t.style & cs::border) != 0);
            edit->setReadOnly((t.style & cs::readOnly) != 0);
            if (t.style & cs::rightAligned)
                edit->setAlignment(Qt::AlignRight);
            if (t.style & cs::digitsOnly) {
                edit->setValidator(new QRegularExpressionValidator(
                    QRegularExpression(QStringLiteral("[0-9]*")), edit));
            }
            QObject::connect(edit, &QLineEdit::textChanged, surface_,
                             [this, id] { command(id, Notification::editChange); });
            watchEdit(edit, id);
            w = edit;
            break;
        }
        case ControlKind::multiLineEdit: {
            auto* edit = new QPlainTextEdit(surface_);
            edit->setPlainText(fromBytes(t.text));
            edit->setTabChangesFocus(true);
            edit->setReadOnly((t.style & cs::readOnly) != 0);
            if (!(t.style & cs::border))
                edit->setFrameShape(QFrame::NoFrame);
            edit->setVerticalScrollBarPolicy((t.style & cs::vScroll) ? Qt::ScrollBarAlwaysOn
                                                                     : Qt::ScrollBarAlwaysOff);
            edit->setHorizontalScrollBarPolicy((t.style & cs::hScroll) ? Qt::ScrollBarAlwaysOn
                                                                       : Qt::ScrollBarAlwaysOff);
            if (t.style & cs::hScroll)
                edit->setLineWrapMode(QPlainTextEdit::NoWrap);
            QObject::connect(edit->document(), &QTextDocument::contentsChange, surface_,
                             [this, id](int at, int, int added) {
                                 if (Control* c = find(id)) {
                                     c->changeAt = at;
                                     c->changeAdded = added;
                                 }
                             });
            QObject::connect(edit, &QPlainTextEdit::textChanged, surface_, [this, id] {
                enforceLimit(id);
                command(id, Notification::editChange);
            });
            watchEdit(edit, id);
            w = edit;
            break;
        }
        case ControlKind::pushButton: {
            auto* button = new QPushButton(fromBytes(t.text), surface_);
            button->setAutoDefault(false);
            button->setDefault(false);
            QObject::connect(button, &QPushButton::clicked, surface_,
                             [this, id] { command(id, Notification::click); });
            w = button;
            break;
        }
        case ControlKind::autoCheckBox: {
            auto* box = new QCheckBox(fromBytes(t.text), surface_);
            QObject::connect(box, &QCheckBox::clicked, surface_,
                             [this, id] { command(id, Notification::click); });
            w = box;
            break;
        }
        case ControlKind::autoRadioButton: {
            auto* radio = new QRadioButton(fromBytes(t.text), surface_);
            radio->setAutoExclusive(false);
            if (!radioGroup || (t.style & cs::group)) {
                radioGroup = new QButtonGroup(surface_);
                radioGroup->setExclusive(true);
            }
            radioGroup->addButton(radio);
            group = radioGroup;
            QObject::connect(radio, &QRadioButton::clicked, surface_,
                             [this, id] { command(id, Notification::click); });
            w = radio;
            break;
        }
        case ControlKind::dropDownList: {
            auto* combo = new QComboBox(surface_);
            combo->setEditable(false);
            QObject::connect(combo, &QComboBox::activated, surface_,
                             [this, id] { command(id, Notification::selChange); });
            w = combo;
            break;
        }
        case ControlKind::listBox: {
            auto* list = new QListWidget(surface_);
            list->setSelectionMode(QAbstractItemView::SingleSelection);
            list->setUniformItemSizes(true);
            if (!(t.style & cs::border))
                list->setFrameShape(QFrame::NoFrame);
            list->setVerticalScrollBarPolicy((t.style & cs::vScroll) ? Qt::ScrollBarAlwaysOn
                                                                     : Qt::ScrollBarAsNeeded);
            list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            if (t.style & cs::notify) {
                // From the selection, not the current row: a list that takes the focus by Tab
                // gets a current row but no selection, and a click on the current row or a
                // Ctrl+click that clears the selection leaves the current row where it was.
                QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged,
                                 surface_, [this, id] { listSelectionMoved(id); });
            }
            w = list;
            break;
        }
        case ControlKind::progressBar: {
            auto* bar = new QProgressBar(surface_);
            bar->setTextVisible(false);
            bar->setRange(0, 100);
            bar->setValue(0);
            w = bar;
            break;
        }
    }

    QRect r = toPixels(t.rect);
    if (t.kind == ControlKind::dropDownList) {
        // The template height includes the dropped list; the closed box is one line high.
        r.setHeight(std::min(r.height(), w->sizeHint().height()));
        static_cast<QComboBox*>(w)->setMaxVisibleItems(
            std::max(1, (toPixels(t.rect).height() - r.height()) / std::max(1, r.height())));
    }
    w->setGeometry(r);

    const bool focusable = !isStatic(t.kind) && t.kind != ControlKind::groupBox &&
                           t.kind != ControlKind::etchedFrame && t.kind != ControlKind::progressBar;
    if (!focusable) {
        w->setFocusPolicy(Qt::NoFocus);
    } else {
        w->setFocusPolicy((t.style & cs::tabStop) ? Qt::StrongFocus : Qt::ClickFocus);
    }
    controls_.push_back(Control{id, t.kind, t.style, w, group});
}

void QtDialog::watchEdit(QWidget* edit, int id) {
    class FocusWatch final : public QObject {
      public:
        FocusWatch(QtDialog& host, int controlId, QObject* parent)
            : QObject(parent), host_(host), id_(controlId) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
                // A context menu or a combo's list takes the focus only for a moment.
                if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
                    host_.command(id_, event->type() == QEvent::FocusIn
                                           ? Notification::editSetFocus
                                           : Notification::editKillFocus);
                }
            }
            return false;
        }
        QtDialog& host_;
        int id_;
    };
    auto* watch = new FocusWatch(*this, id, edit);
    edit->installEventFilter(watch);
    focusWatches_.emplace_back(edit, watch);
}

void QtDialog::enforceLimit(int id) {
    const Control* c = find(id);
    if (!c || limiting_)
        return;
    auto* edit = static_cast<QPlainTextEdit*>(c->widget);
    if (windowsLength(edit->toPlainText()) <= multiLineTextLimit)
        return;
    // The operator typed or pasted past the limit: drop the end of what came in, as the control
    // takes only what fits.
    limiting_ = true;
    {
        QSignalBlocker block(edit);
        const int excess = windowsLength(edit->toPlainText()) - multiLineTextLimit;
        QTextCursor cursor(edit->document());
        cursor.setPosition(
            std::min(c->changeAt + c->changeAdded, edit->document()->characterCount() - 1));
        while (cursor.position() > c->changeAt && windowsLength(cursor.selectedText()) < excess) {
            cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor);
        }
        cursor.removeSelectedText();
        edit->setTextCursor(cursor);
        if (windowsLength(edit->toPlainText()) > multiLineTextLimit) {
            edit->setPlainText(cutToWindowsLength(edit->toPlainText(), multiLineTextLimit));
        }
    }
    limiting_ = false;
    command(id, Notification::editMaxText);
}

// Around the program's own calls on a list: nothing is reported, and the selection they leave is
// the one the operator's next change is measured from (an insert above it moves it too).
class QtDialog::ProgramListChange {
  public:
    ProgramListChange(QtDialog& host, Control& control) : host_(host), control_(control) {
        ++host_.programListChanges_;
    }
    ~ProgramListChange() {
        --host_.programListChanges_;
        if (control_.kind == ControlKind::listBox)
            control_.listSelection = host_.selection(control_.id);
    }
    ProgramListChange(const ProgramListChange&) = delete;
    ProgramListChange& operator=(const ProgramListChange&) = delete;

  private:
    QtDialog& host_;
    Control& control_;
};

void QtDialog::listSelectionMoved(int id) {
    Control* c = find(id);
    if (!c || programListChanges_ > 0)
        return;
    const int now = selection(id);
    if (now == c->listSelection)
        return;
    c->listSelection = now;
    command(id, Notification::selChange);
}

void QtDialog::init() {
    ++busy_;
    bool defaultFocus = dialog_->onInit();
    if (!destroyed_ && defaultFocus) {
        for (const Control& c : controls_) {
            if ((c.style & cs::tabStop) && c.widget->focusPolicy() != Qt::NoFocus &&
                c.widget->isEnabled()) {
                c.widget->setFocus(Qt::TabFocusReason);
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
    const Control* c = find(id);
    if (!c)
        return;
    switch (c->kind) {
        case ControlKind::edit: {
            auto* edit = static_cast<QLineEdit*>(c->widget);
            {
                QSignalBlocker block(edit);
                edit->setText(fromBytes(text));
            }
            // Shows the start of a text wider than the box, as the dialog manager does.
            edit->setCursorPosition(0);
            command(id, Notification::editChange);
            break;
        }
        case ControlKind::multiLineEdit: {
            auto* edit = static_cast<QPlainTextEdit*>(c->widget);
            QString value = fromWindowsLines(text);
            bool cut = windowsLength(value) > multiLineTextLimit;
            if (cut)
                value = cutToWindowsLength(value, multiLineTextLimit);
            {
                QSignalBlocker block(edit);
                edit->setPlainText(value);
            }
            command(id, Notification::editChange);
            if (cut)
                command(id, Notification::editMaxText);
            break;
        }
        case ControlKind::staticLeft:
        case ControlKind::staticCenter:
        case ControlKind::staticRight:
            static_cast<QLabel*>(c->widget)->setText(fromBytes(text));
            break;
        case ControlKind::groupBox:
            static_cast<GroupFrame*>(c->widget)->setTitle(fromBytes(text));
            break;
        case ControlKind::pushButton:
        case ControlKind::autoCheckBox:
        case ControlKind::autoRadioButton:
            static_cast<QAbstractButton*>(c->widget)->setText(fromBytes(text));
            break;
        default:
            break;
    }
}

std::size_t QtDialog::getText(int id, char* buffer, std::size_t capacity) const {
    const Control* c = find(id);
    if (!c)
        return 0;
    QString value;
    switch (c->kind) {
        case ControlKind::edit:
            value = static_cast<QLineEdit*>(c->widget)->text();
            break;
        case ControlKind::multiLineEdit:
            return copyBytes(toWindowsLines(static_cast<QPlainTextEdit*>(c->widget)->toPlainText()),
                             buffer, capacity);
        case ControlKind::staticLeft:
        case ControlKind::staticCenter:
        case ControlKind::staticRight:
            value = static_cast<QLabel*>(c->widget)->text();
            break;
        case ControlKind::groupBox:
            value = static_cast<GroupFrame*>(c->widget)->title();
            break;
        case ControlKind::pushButton:
        case ControlKind::autoCheckBox:
        case ControlKind::autoRadioButton:
            value = static_cast<QAbstractButton*>(c->widget)->text();
            break;
        case ControlKind::dropDownList:
            value = static_cast<QComboBox*>(c->widget)->currentText();
            break;
        default:
            break;
    }
    return copyBytes(toBytes(value), buffer, capacity);
}

void QtDialog::setCheck(int id, bool checked) {
    const Control* c = find(id);
    if (!c)
        return;
    if (c->kind != ControlKind::autoCheckBox && c->kind != ControlKind::autoRadioButton)
        return;
    auto* button = static_cast<QAbstractButton*>(c->widget);
    QSignalBlocker block(button);
    if (c->radioGroup && !checked) {
        // An exclusive group refuses to uncheck its checked button.
        c->radioGroup->setExclusive(false);
        button->setChecked(false);
        c->radioGroup->setExclusive(true);
    } else {
        button->setChecked(checked);
    }
}

bool QtDialog::isChecked(int id) const {
    const Control* c = find(id);
    if (!c)
        return false;
    if (c->kind != ControlKind::autoCheckBox && c->kind != ControlKind::autoRadioButton) {
        return false;
    }
    return static_cast<QAbstractButton*>(c->widget)->isChecked();
}

void QtDialog::clearItems(int id) {
    Control* c = find(id);
    if (!c)
        return;
    ProgramListChange change(*this, *c);
    if (c->kind == ControlKind::dropDownList) {
        auto* combo = static_cast<QComboBox*>(c->widget);
        QSignalBlocker block(combo);
        combo->clear();
    } else if (c->kind == ControlKind::listBox) {
        auto* list = static_cast<QListWidget*>(c->widget);
        QSignalBlocker block(list);
        list->clear();
    }
}

int QtDialog::addItem(int id, std::string_view text) {
    const Control* c = find(id);
    if (!c)
        return -1;
    if (c->kind == ControlKind::listBox && (c->style & cs::sorted)) {
        auto* list = static_cast<QListWidget*>(c->widget);
        const QString value = fromBytes(text);
        int at = 0;
        while (at < list->count() &&
               QString::compare(list->item(at)->text(), value, Qt::CaseInsensitive) <= 0) {
            ++at;
        }
        return insertItem(id, at, text);
    }
    return insertItem(id, -1, text);
}

int QtDialog::insertItem(int id, int index, std::string_view text) {
    Control* c = find(id);
    if (!c)
        return -1;
    ProgramListChange change(*this, *c);
    if (c->kind == ControlKind::dropDownList) {
        auto* combo = static_cast<QComboBox*>(c->widget);
        QSignalBlocker block(combo);
        if (index < 0 || index > combo->count())
            index = combo->count();
        const int selected = combo->currentIndex();
        combo->insertItem(index, fromBytes(text));
        // Qt selects the first item added to an empty box; the dialog manager selects nothing.
        if (selected < 0)
            combo->setCurrentIndex(-1);
        return index;
    }
    if (c->kind == ControlKind::listBox) {
        auto* list = static_cast<QListWidget*>(c->widget);
        QSignalBlocker block(list);
        if (index < 0 || index > list->count())
            index = list->count();
        list->insertItem(index, fromBytes(text));
        return index;
    }
    return -1;
}

void QtDialog::deleteItem(int id, int index) {
    Control* c = find(id);
    if (!c || index < 0)
        return;
    ProgramListChange change(*this, *c);
    if (c->kind == ControlKind::dropDownList) {
        auto* combo = static_cast<QComboBox*>(c->widget);
        QSignalBlocker block(combo);
        if (index < combo->count())
            combo->removeItem(index);
    } else if (c->kind == ControlKind::listBox) {
        auto* list = static_cast<QListWidget*>(c->widget);
        QSignalBlocker block(list);
        if (index < list->count())
            delete list->takeItem(index);
    }
}

int QtDialog::itemCount(int id) const {
    const Control* c = find(id);
    if (!c)
        return 0;
    if (c->kind == ControlKind::dropDownList)
        return static_cast<QComboBox*>(c->widget)->count();
    if (c->kind == ControlKind::listBox)
        return static_cast<QListWidget*>(c->widget)->count();
    return 0;
}

std::size_t QtDialog::getItemText(int id, int index, char* buffer, std::size_t capacity) const {
    const Control* c = find(id);
    if (!c || index < 0 || index >= itemCount(id))
        return 0;
    QString value;
    if (c->kind == ControlKind::dropDownList) {
        value = static_cast<QComboBox*>(c->widget)->itemText(index);
    } else {
        value = static_cast<QListWidget*>(c->widget)->item(index)->text();
    }
    return copyBytes(toBytes(value), buffer, capacity);
}

void QtDialog::setSelection(int id, int index) {
    Control* c = find(id);
    if (!c)
        return;
    ProgramListChange change(*this, *c);
    if (index < -1 || index >= itemCount(id))
        index = -1;
    if (c->kind == ControlKind::dropDownList) {
        auto* combo = static_cast<QComboBox*>(c->widget);
        QSignalBlocker block(combo);
        combo->setCurrentIndex(index);
    } else if (c->kind == ControlKind::listBox) {
        auto* list = static_cast<QListWidget*>(c->widget);
        QSignalBlocker block(list);
        if (index < 0) {
            list->clearSelection();
            list->setCurrentRow(-1);
        } else {
            list->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
            list->scrollToItem(list->item(index));
        }
        // The view repaints from the selection model, which the blocker kept quiet.
        list->viewport()->update();
    }
}

int QtDialog::selection(int id) const {
    const Control* c = find(id);
    if (!c)
        return -1;
    if (c->kind == ControlKind::dropDownList) {
        return static_cast<QComboBox*>(c->widget)->currentIndex();
    }
    if (c->kind == ControlKind::listBox) {
        auto* list = static_cast<QListWidget*>(c->widget);
        const QList<QListWidgetItem*> selected = list->selectedItems();
        return selected.isEmpty() ? -1 : list->row(selected.front());
    }
    return -1;
}

void QtDialog::setReadOnly(int id, bool readOnly) {
    const Control* c = find(id);
    if (!c)
        return;
    if (c->kind == ControlKind::edit)
        static_cast<QLineEdit*>(c->widget)->setReadOnly(readOnly);
    if (c->kind == ControlKind::multiLineEdit) {
        static_cast<QPlainTextEdit*>(c->widget)->setReadOnly(readOnly);
    }
}

void QtDialog::setEnabled(int id, bool enabled) {
    if (const Control* c = find(id))
        c->widget->setEnabled(enabled);
}

void QtDialog::setFocus(int id) {
    if (const Control* c = find(id))
        c->widget->setFocus(Qt::OtherFocusReason);
}

bool QtDialog::hasFocus(int id) const {
    const Control* c = find(id);
    return c && c->widget->hasFocus();
}

void QtDialog::replaceSelection(int id, std::string_view text) {
    const Control* c = find(id);
    if (!c)
        return;
    if (c->kind == ControlKind::edit) {
        static_cast<QLineEdit*>(c->widget)->insert(fromBytes(text));
        return;
    }
    if (c->kind != ControlKind::multiLineEdit)
        return;
    auto* edit = static_cast<QPlainTextEdit*>(c->widget);
    QTextCursor cursor = edit->textCursor();
    const int kept = windowsLength(edit->toPlainText()) - windowsLength(cursor.selectedText());
    QString value = fromWindowsLines(text);
    const int room = std::max(0, multiLineTextLimit - kept);
    const bool cut = windowsLength(value) > room;
    if (cut)
        value = cutToWindowsLength(value, room);
    limiting_ = true;
    cursor.insertText(value);
    edit->setTextCursor(cursor);
    limiting_ = false;
    if (cut)
        command(id, Notification::editMaxText);
}

void QtDialog::cutAllText(int id) {
    const Control* c = find(id);
    if (!c)
        return;
    if (c->kind == ControlKind::edit) {
        auto* edit = static_cast<QLineEdit*>(c->widget);
        edit->selectAll();
        edit->cut();
    } else if (c->kind == ControlKind::multiLineEdit) {
        auto* edit = static_cast<QPlainTextEdit*>(c->widget);
        edit->selectAll();
        edit->cut();
    }
}

void QtDialog::setFixedPitchFont(int id) {
    const Control* c = find(id);
    if (!c)
        return;
    c->widget->setFont(fixedPitchFont());
}

void QtDialog::setTopIndex(int id, int index) {
    const Control* c = find(id);
    if (!c || c->kind != ControlKind::listBox)
        return;
    auto* list = static_cast<QListWidget*>(c->widget);
    if (index < 0 || index >= list->count())
        return;
    list->scrollToItem(list->item(index), QAbstractItemView::PositionAtTop);
}

int QtDialog::topIndex(int id) const {
    const Control* c = find(id);
    if (!c || c->kind != ControlKind::listBox)
        return 0;
    auto* list = static_cast<QListWidget*>(c->widget);
    const QListWidgetItem* top = list->itemAt(1, 1);
    return top ? list->row(top) : 0;
}

void QtDialog::setVisible(int id, bool visible) {
    if (const Control* c = find(id))
        c->widget->setVisible(visible);
}

void QtDialog::addProgressBar(int id, const PixelRect& rect) {
    auto* bar = new QProgressBar(surface_);
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setFocusPolicy(Qt::NoFocus);
    bar->setGeometry(rect.left, rect.top, rect.width(), rect.height());
    bar->show();
    controls_.push_back(Control{id, ControlKind::progressBar, cs::border, bar});
}

void QtDialog::setProgressRange(int id, int low, int high) {
    Control* c = find(id);
    if (!c || c->kind != ControlKind::progressBar || high < low)
        return;
    c->low = low;
    c->high = high;
    auto* bar = static_cast<QProgressBar*>(c->widget);
    const int position = std::clamp(bar->value(), low, high);
    bar->setRange(low, high);
    bar->setValue(position);
}

void QtDialog::setProgressStep(int id, int step) {
    Control* c = find(id);
    if (c && c->kind == ControlKind::progressBar)
        c->step = step;
}

void QtDialog::stepProgress(int id) {
    const Control* c = find(id);
    if (!c || c->kind != ControlKind::progressBar)
        return;
    auto* bar = static_cast<QProgressBar*>(c->widget);
    int position = bar->value() + c->step;
    if (position > c->high)
        position = c->low;
    bar->setValue(position);
}

int QtDialog::progressPosition(int id) const {
    const Control* c = find(id);
    if (!c || c->kind != ControlKind::progressBar)
        return 0;
    return static_cast<QProgressBar*>(c->widget)->value();
}

void QtDialog::invalidate(const PixelRect& rect) {
    surface_->update(QRect(rect.left, rect.top, rect.width(), rect.height()));
}

void QtDialog::invalidateAll() {
    surface_->update();
}

void QtDialog::setCaption(std::string_view caption) {
    surface_->setWindowTitle(fromBytes(caption));
}

PixelRect QtDialog::windowRect() const {
    const QRect frame = surface_->frameGeometry();
    return PixelRect{frame.left(), frame.top(), frame.left() + frame.width(),
                     frame.top() + frame.height()};
}

void QtDialog::setWindowSize(int width, int height) {
    const QRect frame = surface_->frameGeometry();
    const int extraX = frame.width() - surface_->width();
    const int extraY = frame.height() - surface_->height();
    surface_->setFixedSize(std::max(0, width - extraX), std::max(0, height - extraY));
}

void QtDialog::moveWindow(int x, int y) {
    surface_->move(x, y);
}

}  // namespace plixa::qt
