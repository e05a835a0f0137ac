// Controls that only show: static texts, group frames, etched frames and progress bars.

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QRegion>
#include <QResizeEvent>
#include <algorithm>

#include "platform/gui/qt/qt_control.h"
#include "platform/gui/qt/qt_text.h"

namespace plixa::qt {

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

class StaticText final : public ControlAdapter {
  public:
    StaticText(const ControlTemplate& t, QWidget* parent)
        : ControlAdapter(t.kind, new QLabel(fromBytes(t.text), parent)) {
        label()->setTextFormat(Qt::PlainText);
        label()->setWordWrap(true);
        label()->setAlignment(staticAlignment(t.kind));
    }
    void setText(std::string_view text) override { label()->setText(fromBytes(text)); }
    QByteArray text() const override { return toBytes(label()->text()); }

  private:
    QLabel* label() const { return static_cast<QLabel*>(widget()); }
};

class Group final : public ControlAdapter {
  public:
    Group(const ControlTemplate& t, QWidget* parent)
        : ControlAdapter(t.kind, new GroupFrame(fromBytes(t.text), parent)) {}
    void setText(std::string_view text) override { frame()->setTitle(fromBytes(text)); }
    QByteArray text() const override { return toBytes(frame()->title()); }

  private:
    GroupFrame* frame() const { return static_cast<GroupFrame*>(widget()); }
};

QFrame* etchedFrame(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    return frame;
}

// Range 0..100 and step 10 until set; past the upper bound it starts again from the lower one.
class Progress final : public ControlAdapter {
  public:
    explicit Progress(QWidget* parent)
        : ControlAdapter(ControlKind::progressBar, new QProgressBar(parent)) {
        bar()->setTextVisible(false);
        bar()->setRange(0, 100);
        bar()->setValue(0);
    }
    void setProgressRange(int low, int high) override {
        if (high < low)
            return;
        low_ = low;
        high_ = high;
        const int position = std::clamp(bar()->value(), low, high);
        bar()->setRange(low, high);
        bar()->setValue(position);
    }
    void setProgressStep(int step) override { step_ = step; }
    void stepProgress() override {
        int position = bar()->value() + step_;
        if (position > high_)
            position = low_;
        bar()->setValue(position);
    }
    int progressPosition() const override { return bar()->value(); }

  private:
    QProgressBar* bar() const { return static_cast<QProgressBar*>(widget()); }
    int low_ = 0;
    int high_ = 100;
    int step_ = 10;
};

}  // namespace

std::unique_ptr<ControlAdapter> makeStaticControl(const ControlTemplate& t, QWidget* parent) {
    switch (t.kind) {
        case ControlKind::groupBox:
            return std::make_unique<Group>(t, parent);
        case ControlKind::etchedFrame:
            return std::make_unique<ControlAdapter>(t.kind, etchedFrame(parent));
        case ControlKind::progressBar:
            return std::make_unique<Progress>(parent);
        default:
            return std::make_unique<StaticText>(t, parent);
    }
}

std::unique_ptr<ControlAdapter> makeProgressBar(QWidget* parent) {
    return std::make_unique<Progress>(parent);
}

}  // namespace plixa::qt
