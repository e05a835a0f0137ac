// Push buttons, check boxes and radio buttons: each reports its clicks. No push button is ever
// a default button.

#include <QButtonGroup>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

#include "platform/gui/qt/qt_control.h"
#include "platform/gui/qt/qt_text.h"

namespace plixa::qt {

namespace {

class Button final : public ControlAdapter {
  public:
    Button(ControlKind kind, QAbstractButton* button, QButtonGroup* radioGroup, QWidget* parent,
           Report report)
        : ControlAdapter(kind, button), radioGroup_(radioGroup), report_(std::move(report)) {
        QObject::connect(button, &QAbstractButton::clicked, parent,
                         [this] { report_(Notification::click); });
    }

    void setText(std::string_view text) override { button()->setText(fromBytes(text)); }
    QByteArray text() const override { return toBytes(button()->text()); }

    void setCheck(bool checked) override {
        if (kind() == ControlKind::pushButton)
            return;
        QSignalBlocker block(button());
        if (radioGroup_ && !checked) {
            // An exclusive group refuses to uncheck its checked button.
            radioGroup_->setExclusive(false);
            button()->setChecked(false);
            radioGroup_->setExclusive(true);
        } else {
            button()->setChecked(checked);
        }
    }
    bool isChecked() const override {
        return kind() != ControlKind::pushButton && button()->isChecked();
    }

  private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
    QButtonGroup* radioGroup_;
    Report report_;
};

}  // namespace

std::unique_ptr<ControlAdapter> makeButtonControl(const ControlTemplate& t, QWidget* parent,
                                                  QButtonGroup*& radioGroup, Report report) {
    const QString text = fromBytes(t.text);
    switch (t.kind) {
        case ControlKind::autoCheckBox:
            return std::make_unique<Button>(t.kind, new QCheckBox(text, parent), nullptr, parent,
                                            std::move(report));
        case ControlKind::autoRadioButton: {
            auto* radio = new QRadioButton(text, parent);
            radio->setAutoExclusive(false);
            if (!radioGroup || (t.style & cs::group)) {
                radioGroup = new QButtonGroup(parent);
                radioGroup->setExclusive(true);
            }
            radioGroup->addButton(radio);
            return std::make_unique<Button>(t.kind, radio, radioGroup, parent, std::move(report));
        }
        default: {
            auto* button = new QPushButton(text, parent);
            button->setAutoDefault(false);
            button->setDefault(false);
            return std::make_unique<Button>(t.kind, button, nullptr, parent, std::move(report));
        }
    }
}

}  // namespace plixa::qt
