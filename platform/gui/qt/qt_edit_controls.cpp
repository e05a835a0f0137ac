// Single-line and multi-line edits: every change of the text is reported, the program's own
// included, and so are gaining and losing the keyboard focus.

#include <QFocusEvent>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QStyleOptionFrame>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "platform/gui/qt/qt_control.h"
#include "platform/gui/qt/qt_text.h"

namespace plixa::qt {

namespace {

class FocusWatch final : public QObject {
  public:
    FocusWatch(Report report, QObject* parent) : QObject(parent), report_(std::move(report)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            // A context menu or a combo's list takes the focus only for a moment.
            if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
                report_(event->type() == QEvent::FocusIn ? Notification::editSetFocus
                                                         : Notification::editKillFocus);
            }
        }
        return false;
    }

  private:
    Report report_;
};

// Both kinds of edit: their focus reports end with detach.
class EditBase : public ControlAdapter {
  public:
    EditBase(ControlKind kind, QWidget* edit, const Report& report)
        : ControlAdapter(kind, edit), watch_(new FocusWatch(report, edit)) {
        edit->installEventFilter(watch_);
    }
    void detach(QObject* dialogSide) override {
        ControlAdapter::detach(dialogSide);
        if (watch_) {
            widget()->removeEventFilter(watch_);
            delete watch_;
            watch_ = nullptr;
        }
    }

  private:
    FocusWatch* watch_;
};

// A read-only box is drawn as the platform draws one: on the window's background and without
// the frame of a box that takes typing, also while it has the focus.
//
// It paints the window's background under itself (the style leaves the rounded corners of the
// frame to it), so the dialog behind is not painted again for each blink of the caret.
class LineEdit final : public QLineEdit {
  public:
    LineEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    void showReadOnly(bool readOnly) {
        setReadOnly(readOnly);
        QPalette shown = palette();
        const QPalette inherited = parentWidget() ? parentWidget()->palette() : QPalette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            shown.setColor(group, QPalette::Base,
                           readOnly ? inherited.color(group, QPalette::Window)
                                    : inherited.color(group, QPalette::Base));
        }
        setPalette(shown);
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter under(this);
            under.fillRect(event->rect(), palette().brush(QPalette::Window));
        }
        QLineEdit::paintEvent(event);
    }
    void initStyleOption(QStyleOptionFrame* option) const override {
        QLineEdit::initStyleOption(option);
        if (isReadOnly())
            option->state &= ~QStyle::State_HasFocus;
    }
};

class Edit final : public EditBase {
  public:
    Edit(const ControlTemplate& t, QWidget* parent, Report report)
        : EditBase(t.kind, new LineEdit(fromBytes(t.text), parent), report),
          report_(std::move(report)) {
        LineEdit* e = edit();
        e->setFrame((t.style & cs::border) != 0);
        e->showReadOnly((t.style & cs::readOnly) != 0);
        if (t.style & cs::rightAligned)
            e->setAlignment(Qt::AlignRight);
        if (t.style & cs::digitsOnly) {
            e->setValidator(
                new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
        }
        QObject::connect(e, &QLineEdit::textChanged, parent,
                         [this] { report_(Notification::editChange); });
    }

    void setText(std::string_view text) override {
        {
            QSignalBlocker block(edit());
            edit()->setText(fromBytes(text));
        }
        // Shows the start of a text wider than the box, as the dialog manager does.
        edit()->setCursorPosition(0);
        report_(Notification::editChange);
    }
    QByteArray text() const override { return toBytes(edit()->text()); }
    void setReadOnly(bool readOnly) override { edit()->showReadOnly(readOnly); }
    void replaceSelection(std::string_view text) override { edit()->insert(fromBytes(text)); }
    void cutAllText() override {
        edit()->selectAll();
        edit()->cut();
    }

  private:
    LineEdit* edit() const { return static_cast<LineEdit*>(widget()); }
    Report report_;
};

// Holds at most multiLineTextLimit characters, a line break counting two.
class MultiLineEdit final : public EditBase {
  public:
    MultiLineEdit(const ControlTemplate& t, QWidget* parent, Report report)
        : EditBase(t.kind, new QPlainTextEdit(parent), report), report_(std::move(report)) {
        QPlainTextEdit* e = edit();
        e->setPlainText(fromBytes(t.text));
        e->setTabChangesFocus(true);
        e->setReadOnly((t.style & cs::readOnly) != 0);
        if (!(t.style & cs::border))
            e->setFrameShape(QFrame::NoFrame);
        e->setVerticalScrollBarPolicy((t.style & cs::vScroll) ? Qt::ScrollBarAlwaysOn
                                                              : Qt::ScrollBarAlwaysOff);
        e->setHorizontalScrollBarPolicy((t.style & cs::hScroll) ? Qt::ScrollBarAlwaysOn
                                                                : Qt::ScrollBarAlwaysOff);
        if (t.style & cs::hScroll)
            e->setLineWrapMode(QPlainTextEdit::NoWrap);
        QObject::connect(e->document(), &QTextDocument::contentsChange, parent,
                         [this](int at, int, int added) {
                             changeAt_ = at;
                             changeAdded_ = added;
                         });
        QObject::connect(e, &QPlainTextEdit::textChanged, parent, [this] {
            enforceLimit();
            report_(Notification::editChange);
        });
    }

    void setText(std::string_view text) override {
        QString value = fromWindowsLines(text);
        const bool cut = windowsLength(value) > multiLineTextLimit;
        if (cut)
            value = cutToWindowsLength(value, multiLineTextLimit);
        {
            QSignalBlocker block(edit());
            edit()->setPlainText(value);
        }
        report_(Notification::editChange);
        if (cut)
            report_(Notification::editMaxText);
    }
    QByteArray text() const override { return toWindowsLines(edit()->toPlainText()); }
    void setReadOnly(bool readOnly) override { edit()->setReadOnly(readOnly); }
    void detach(QObject* dialogSide) override {
        edit()->document()->disconnect(dialogSide);
        EditBase::detach(dialogSide);
    }

    void replaceSelection(std::string_view text) override {
        QTextCursor cursor = edit()->textCursor();
        const int kept =
            windowsLength(edit()->toPlainText()) - windowsLength(cursor.selectedText());
        QString value = fromWindowsLines(text);
        const int room = std::max(0, multiLineTextLimit - kept);
        const bool cut = windowsLength(value) > room;
        if (cut)
            value = cutToWindowsLength(value, room);
        limiting_ = true;
        cursor.insertText(value);
        edit()->setTextCursor(cursor);
        limiting_ = false;
        if (cut)
            report_(Notification::editMaxText);
    }
    // At the end of the text: the operator's selection stays as it was, a caret set by a click
    // goes back to the end so that the box follows the new lines.
    void appendText(std::string_view text) override {
        QPlainTextEdit* e = edit();
        const QTextCursor operatorCursor = e->textCursor();
        const bool keepSelection = operatorCursor.hasSelection();
        const int anchor = operatorCursor.anchor();
        const int position = operatorCursor.position();
        QString value = fromWindowsLines(text);
        const int room = std::max(0, multiLineTextLimit - windowsLength(e->toPlainText()));
        const bool cut = windowsLength(value) > room;
        if (cut)
            value = cutToWindowsLength(value, room);
        limiting_ = true;
        QTextCursor end(e->document());
        end.movePosition(QTextCursor::End);
        end.insertText(value);
        if (keepSelection) {
            QTextCursor kept(e->document());
            kept.setPosition(anchor);
            kept.setPosition(position, QTextCursor::KeepAnchor);
            e->setTextCursor(kept);
        } else {
            e->moveCursor(QTextCursor::End);
        }
        limiting_ = false;
        if (cut)
            report_(Notification::editMaxText);
    }
    void cutAllText() override {
        edit()->selectAll();
        edit()->cut();
    }

  private:
    QPlainTextEdit* edit() const { return static_cast<QPlainTextEdit*>(widget()); }

    // The operator typed or pasted past the limit: drop the end of what came in, as the control
    // takes only what fits.
    void enforceLimit() {
        QPlainTextEdit* e = edit();
        if (limiting_ || windowsLength(e->toPlainText()) <= multiLineTextLimit)
            return;
        limiting_ = true;
        {
            QSignalBlocker block(e);
            const int excess = windowsLength(e->toPlainText()) - multiLineTextLimit;
            QTextCursor cursor(e->document());
            cursor.setPosition(
                std::min(changeAt_ + changeAdded_, e->document()->characterCount() - 1));
            while (cursor.position() > changeAt_ && windowsLength(cursor.selectedText()) < excess) {
                cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor);
            }
            cursor.removeSelectedText();
            e->setTextCursor(cursor);
            if (windowsLength(e->toPlainText()) > multiLineTextLimit)
                e->setPlainText(cutToWindowsLength(e->toPlainText(), multiLineTextLimit));
        }
        limiting_ = false;
        report_(Notification::editMaxText);
    }

    Report report_;
    int changeAt_ = 0;  // where the last change went in, and how long it was
    int changeAdded_ = 0;
    bool limiting_ = false;
};

}  // namespace

std::unique_ptr<ControlAdapter> makeEditControl(const ControlTemplate& t, QWidget* parent,
                                                Report report) {
    if (t.kind == ControlKind::multiLineEdit)
        return std::make_unique<MultiLineEdit>(t, parent, std::move(report));
    return std::make_unique<Edit>(t, parent, std::move(report));
}

}  // namespace plixa::qt
