// Drop-down lists and list boxes. They report a change of the selected item by the operator,
// never one made by the program's own item and selection calls.

#include <QComboBox>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QSignalBlocker>
#include <algorithm>

#include "platform/gui/qt/qt_control.h"
#include "platform/gui/qt/qt_text.h"

namespace plixa::qt {

namespace {

QRect toPixels(const DluRect& r) {
    return QRect(dluToPixelsX(r.x), dluToPixelsY(r.y), dluToPixelsX(r.width),
                 dluToPixelsY(r.height));
}

class DropDownList final : public ControlAdapter {
  public:
    DropDownList(const ControlTemplate& t, QWidget* parent, Report report)
        : ControlAdapter(t.kind, new QComboBox(parent)), report_(std::move(report)) {
        combo()->setEditable(false);
        // Only the operator activates an item.
        QObject::connect(combo(), &QComboBox::activated, parent,
                         [this] { report_(Notification::selChange); });
        const int full = toPixels(t.rect).height();
        const int closed = std::min(full, combo()->sizeHint().height());
        combo()->setMaxVisibleItems(std::max(1, (full - closed) / std::max(1, closed)));
    }
    // The template height includes the dropped list; the closed box is one line high.
    QRect placed(const QRect& templateRect) const override {
        QRect r = templateRect;
        r.setHeight(std::min(r.height(), combo()->sizeHint().height()));
        return r;
    }

    QByteArray text() const override { return toBytes(combo()->currentText()); }
    void clearItems() override {
        QSignalBlocker block(combo());
        combo()->clear();
    }
    int insertItem(int index, std::string_view text) override {
        QSignalBlocker block(combo());
        if (index < 0 || index > combo()->count())
            index = combo()->count();
        const int selected = combo()->currentIndex();
        combo()->insertItem(index, fromBytes(text));
        // Qt selects the first item added to an empty box; the dialog manager selects nothing.
        if (selected < 0)
            combo()->setCurrentIndex(-1);
        return index;
    }
    void deleteItem(int index) override {
        QSignalBlocker block(combo());
        if (index >= 0 && index < combo()->count())
            combo()->removeItem(index);
    }
    int itemCount() const override { return combo()->count(); }
    QByteArray itemText(int index) const override { return toBytes(combo()->itemText(index)); }
    void setSelection(int index) override {
        QSignalBlocker block(combo());
        combo()->setCurrentIndex(index);
    }
    int selection() const override { return combo()->currentIndex(); }

  private:
    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }
    Report report_;
};

class ListBox final : public ControlAdapter {
  public:
    ListBox(const ControlTemplate& t, QWidget* parent, Report report)
        : ControlAdapter(t.kind, new QListWidget(parent)),
          sorted_((t.style & cs::sorted) != 0),
          report_(std::move(report)) {
        QListWidget* l = list();
        l->setSelectionMode(QAbstractItemView::SingleSelection);
        l->setUniformItemSizes(true);
        // Lines wider than the box are cut at its edge, not shortened with an ellipsis.
        l->setTextElideMode(Qt::ElideNone);
        if (!(t.style & cs::border))
            l->setFrameShape(QFrame::NoFrame);
        l->setVerticalScrollBarPolicy((t.style & cs::vScroll) ? Qt::ScrollBarAlwaysOn
                                                              : Qt::ScrollBarAsNeeded);
        l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        if (t.style & cs::notify) {
            // From the selection, not the current row: a list that takes the focus by Tab gets
            // a current row but no selection, and a click on the current row or a Ctrl+click
            // that clears the selection leaves the current row where it was.
            QObject::connect(l->selectionModel(), &QItemSelectionModel::selectionChanged, parent,
                             [this] { selectionMoved(); });
        }
    }

    void detach(QObject* dialogSide) override {
        ControlAdapter::detach(dialogSide);
        list()->selectionModel()->disconnect(dialogSide);
    }

    void clearItems() override {
        ProgramChange change(*this);
        list()->clear();
    }
    // A sorted list keeps its lines in order, compared without regard to case.
    int addItem(std::string_view text) override {
        if (!sorted_)
            return insertItem(-1, text);
        const QString value = fromBytes(text);
        int at = 0;
        while (at < list()->count() &&
               QString::compare(list()->item(at)->text(), value, Qt::CaseInsensitive) <= 0) {
            ++at;
        }
        return insertItem(at, text);
    }
    int insertItem(int index, std::string_view text) override {
        ProgramChange change(*this);
        if (index < 0 || index > list()->count())
            index = list()->count();
        list()->insertItem(index, fromBytes(text));
        return index;
    }
    void deleteItem(int index) override {
        ProgramChange change(*this);
        if (index >= 0 && index < list()->count())
            delete list()->takeItem(index);
    }
    int itemCount() const override { return list()->count(); }
    QByteArray itemText(int index) const override { return toBytes(list()->item(index)->text()); }
    void setSelection(int index) override {
        ProgramChange change(*this);
        if (index < 0) {
            list()->clearSelection();
            list()->setCurrentRow(-1);
        } else {
            list()->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
            list()->scrollToItem(list()->item(index));
        }
        // The view repaints from the selection model, which the blocker kept quiet.
        list()->viewport()->update();
    }
    int selection() const override {
        const QList<QListWidgetItem*> selected = list()->selectedItems();
        return selected.isEmpty() ? -1 : list()->row(selected.front());
    }
    void setTopIndex(int index) override {
        if (index >= 0 && index < list()->count())
            list()->scrollToItem(list()->item(index), QAbstractItemView::PositionAtTop);
    }
    int topIndex() const override {
        const QListWidgetItem* top = list()->itemAt(1, 1);
        return top ? list()->row(top) : 0;
    }

  private:
    // Around the program's own calls: nothing is reported, and the selection they leave is the
    // one the operator's next change is measured from (an insert above it moves it too).
    class ProgramChange {
      public:
        explicit ProgramChange(ListBox& box) : box_(box), block_(box.list()) { ++box_.quiet_; }
        ~ProgramChange() {
            --box_.quiet_;
            box_.reported_ = box_.selection();
        }
        ProgramChange(const ProgramChange&) = delete;
        ProgramChange& operator=(const ProgramChange&) = delete;

      private:
        ListBox& box_;
        QSignalBlocker block_;
    };

    QListWidget* list() const { return static_cast<QListWidget*>(widget()); }

    void selectionMoved() {
        if (quiet_ > 0)
            return;
        const int now = selection();
        if (now == reported_)
            return;
        reported_ = now;
        report_(Notification::selChange);
    }

    bool sorted_;
    Report report_;
    int quiet_ = 0;
    int reported_ = -1;  // the selection as last reported or set
};

}  // namespace

std::unique_ptr<ControlAdapter> makeListControl(const ControlTemplate& t, QWidget* parent,
                                                Report report) {
    if (t.kind == ControlKind::listBox)
        return std::make_unique<ListBox>(t, parent, std::move(report));
    return std::make_unique<DropDownList>(t, parent, std::move(report));
}

}  // namespace plixa::qt
