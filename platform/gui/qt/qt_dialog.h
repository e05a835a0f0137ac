#pragma once
// A dialog built from its template: the controls, their notifications and the helpers by id.

#include <QDialog>
#include <QMargins>
#include <memory>
#include <vector>

#include "platform/gui/dialog.h"
#include "platform/gui/dialog_template.h"
#include "platform/gui/qt/qt_control.h"

class QButtonGroup;
class QPainter;

namespace plixa::qt {

class QtToolkit;
class DialogSurface;

class QtDialog final : public DialogHost {
  public:
    QtDialog(QtToolkit& kit, const DialogTemplate& dialogTemplate, std::unique_ptr<Dialog> dialog,
             WindowHandle handle, QWidget* owner);
    ~QtDialog() override;
    QtDialog(const QtDialog&) = delete;
    QtDialog& operator=(const QtDialog&) = delete;

    // The surface lives until the window is destroyed; it owns this object.
    QWidget* widget() const;
    QWidget* control(int id) const;
    Dialog* dialog() const { return destroyed_ ? nullptr : dialog_.get(); }
    bool gone() const { return destroyed_; }

    // Calls into the window, guarded against its destruction on the way.
    void init();
    void command(int id, Notification notification);
    std::intptr_t user(int code, std::intptr_t arg);
    void paint(QPainter& painter);
    // Tells the window manager an empty caption as empty; for a window already shown.
    void showCaption();

    // DialogHost
    void setText(int id, std::string_view text) override;
    std::size_t getText(int id, char* buffer, std::size_t capacity) const override;
    void setCheck(int id, bool checked) override;
    bool isChecked(int id) const override;
    void clearItems(int id) override;
    int addItem(int id, std::string_view text) override;
    int insertItem(int id, int index, std::string_view text) override;
    void deleteItem(int id, int index) override;
    int itemCount(int id) const override;
    std::size_t getItemText(int id, int index, char* buffer, std::size_t capacity) const override;
    void setSelection(int id, int index) override;
    int selection(int id) const override;
    void setReadOnly(int id, bool readOnly) override;
    void setEnabled(int id, bool enabled) override;
    void setFocus(int id) override;
    bool hasFocus(int id) const override;
    void replaceSelection(int id, std::string_view text) override;
    void appendText(int id, std::string_view text) override;
    void cutAllText(int id) override;
    void setFixedPitchFont(int id) override;
    void setTopIndex(int id, int index) override;
    int topIndex(int id) const override;
    void setVisible(int id, bool visible) override;
    void addProgressBar(int id, const PixelRect& rect) override;
    void setProgressRange(int id, int low, int high) override;
    void setProgressStep(int id, int step) override;
    void stepProgress(int id) override;
    int progressPosition(int id) const override;
    void invalidate(const PixelRect& rect) override;
    void invalidateAll() override;
    void setCaption(std::string_view caption) override;
    PixelRect windowRect() const override;
    void setWindowSize(int width, int height) override;
    void moveWindow(int x, int y) override;
    void destroy() override;

  private:
    QMargins frameMargins() const;

    struct Control {
        int id;
        std::uint32_t style;
        std::unique_ptr<ControlAdapter> adapter;
    };

    ControlAdapter* find(int id) const;
    void build(const ControlTemplate& control, QButtonGroup*& radioGroup);
    void leave();

    QtToolkit& kit_;
    std::unique_ptr<Dialog> dialog_;
    WindowHandle handle_;
    DialogSurface* surface_;
    std::vector<Control> controls_;
    int busy_ = 0;
    bool destroyed_ = false;
    bool deletePending_ = false;
};

}  // namespace plixa::qt
