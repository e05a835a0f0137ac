#pragma once
// A modeless dialog made by the dialog manager from its template, and the helpers by id.

#include <windows.h>

#include <memory>
#include <vector>

#include "platform/gui/dialog.h"
#include "platform/gui/dialog_template.h"

namespace plixa::win32 {

class Win32Toolkit;

class Win32Dialog final : public DialogHost {
  public:
    Win32Dialog(Win32Toolkit& kit, const DialogTemplate& dialogTemplate,
                std::unique_ptr<Dialog> dialog, WindowHandle handle);
    ~Win32Dialog() override;
    Win32Dialog(const Win32Dialog&) = delete;
    Win32Dialog& operator=(const Win32Dialog&) = delete;

    // Creates the window (onInit runs inside); false when the system refused it. The object
    // deletes itself once its window is gone and no handler of it is running.
    bool create(HWND owner);
    HWND hwnd() const { return hwnd_; }
    HWND control(int id) const;
    Dialog* dialog() const { return destroyed_ ? nullptr : dialog_.get(); }
    bool gone() const { return destroyed_; }

    void command(int id, Notification notification);
    std::intptr_t user(int code, std::intptr_t arg);

    // DialogHost
    void setText(int id, std::string_view text) override;
    void appendText(int id, std::string_view text) override;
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
    struct Control {
        int id;
        ControlKind kind;
        std::uint32_t style;
        HWND hwnd;
        // Progress bars step in the program, so that wrapping is the same everywhere.
        int low = 0;
        int high = 100;
        int step = 10;
    };

    // A lamp control and its rectangle in template pixels, where the window paints it.
    struct Lamp {
        HWND hwnd;
        TemplatePixels area;
    };

    static INT_PTR CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handle(UINT message, WPARAM wParam, LPARAM lParam);
    void initDialog();
    void onCommandMessage(WPARAM wParam, LPARAM lParam);
    void paint();
    bool drawLamp(const DRAWITEMSTRUCT& item);
    void keepRadioGroupInTabOrder(std::size_t at);
    void keepLineOverColumns(const Control& control);
    const Control* find(int id) const;
    Control* find(int id);
    void enter() { ++busy_; }
    void leave();
    void checkThread() const;

    Win32Toolkit& kit_;
    const DialogTemplate& template_;
    std::unique_ptr<Dialog> dialog_;
    WindowHandle handle_;
    HWND hwnd_ = nullptr;
    std::vector<Control> controls_;
    std::vector<Lamp> lamps_;
    HFONT fixedFont_ = nullptr;
    int busy_ = 0;
    bool destroyed_ = false;       // the handle is dead
    bool destroyPending_ = false;  // DestroyWindow once the running handler returns
    bool windowGone_ = false;      // WM_NCDESTROY came
    bool changeSeen_ = false;      // an EN_CHANGE arrived during the program's own setText
};

}  // namespace plixa::win32
