#pragma once
// One adapter per control kind: how that kind takes the program's texts, items, checks and
// progress, and what it reports. The dialog looks them up by id and asks; a kind that has no
// use for a request ignores it (reads as empty, unchecked, no items, no selection).

#include <QByteArray>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/gui/dialog.h"
#include "platform/gui/dialog_template.h"

class QButtonGroup;

namespace plixa::qt {

// Hands a control's notification to its dialog.
using Report = std::function<void(Notification)>;

class ControlAdapter {
  public:
    ControlAdapter(ControlKind kind, QWidget* widget) : kind_(kind), widget_(widget) {}
    virtual ~ControlAdapter() = default;
    ControlAdapter(const ControlAdapter&) = delete;
    ControlAdapter& operator=(const ControlAdapter&) = delete;

    ControlKind kind() const { return kind_; }
    QWidget* widget() const { return widget_; }
    // Where the widget goes for the template's rectangle in pixels.
    virtual QRect placed(const QRect& templateRect) const { return templateRect; }

    // Texts in the program's 8-bit form; multi-line edits use CR LF line breaks.
    virtual void setText(std::string_view text) { (void)text; }
    virtual QByteArray text() const { return {}; }
    virtual void setCheck(bool checked) { (void)checked; }
    virtual bool isChecked() const { return false; }

    virtual void clearItems() {}
    virtual int addItem(std::string_view text) { return insertItem(-1, text); }
    virtual int insertItem(int index, std::string_view text) {
        (void)index;
        (void)text;
        return -1;
    }
    virtual void deleteItem(int index) { (void)index; }
    virtual int itemCount() const { return 0; }
    virtual QByteArray itemText(int index) const {
        (void)index;
        return {};
    }
    virtual void setSelection(int index) { (void)index; }
    virtual int selection() const { return -1; }
    virtual void setTopIndex(int index) { (void)index; }
    virtual int topIndex() const { return 0; }

    virtual void setReadOnly(bool readOnly) { (void)readOnly; }
    virtual void replaceSelection(std::string_view text) { (void)text; }
    virtual void appendText(std::string_view text) { replaceSelection(text); }
    virtual void cutAllText() {}

    virtual void setProgressRange(int low, int high) {
        (void)low;
        (void)high;
    }
    virtual void setProgressStep(int step) { (void)step; }
    virtual void stepProgress() {}
    virtual int progressPosition() const { return 0; }

    // The widget outlives the dialog by a moment and may still report (losing the focus as it
    // goes); after this nothing of it reaches the dialog, whose side of the connections is
    // dialogSide.
    virtual void detach(QObject* dialogSide) { widget_->disconnect(dialogSide); }

  private:
    ControlKind kind_;
    QWidget* widget_;
};

// Static texts, group frames, etched frames and progress bars.
std::unique_ptr<ControlAdapter> makeStaticControl(const ControlTemplate& t, QWidget* parent);
std::unique_ptr<ControlAdapter> makeProgressBar(QWidget* parent);
// Single and multi-line edits.
std::unique_ptr<ControlAdapter> makeEditControl(const ControlTemplate& t, QWidget* parent,
                                                Report report);
// Push buttons, check boxes and radio buttons; radioGroup carries a radio group from one call
// to the next.
std::unique_ptr<ControlAdapter> makeButtonControl(const ControlTemplate& t, QWidget* parent,
                                                  QButtonGroup*& radioGroup, Report report);
// Drop-down lists and list boxes.
std::unique_ptr<ControlAdapter> makeListControl(const ControlTemplate& t, QWidget* parent,
                                                Report report);

}  // namespace plixa::qt
