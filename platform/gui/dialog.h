#pragma once
// The base of every modeless window. A window overrides the on* handlers and addresses its
// controls by id through the helpers. Everything here runs on the UI thread; other threads reach
// a window only through ui() (platform/gui/ui_bridge.h).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/gui/ui_bridge.h"
#include "platform/text.h"

namespace plixa {

// What a control reports with a command. Posted commands, menu commands and the Esc key and the
// close box (command idCancel) arrive as click, as the dialog manager's code 0 does.
enum class Notification {
    click,          // push button, check box, radio button
    editChange,     // every change of an edit's text, the program's own included
    editSetFocus,   // an edit got the keyboard focus
    editKillFocus,  // an edit lost the keyboard focus
    editMaxText,    // a multi-line edit refused text beyond its limit
    selChange,      // combo or list selection changed by the operator, never by the program
};

// Command the toolkit gives a dialog for Enter (it never clicks a button).
constexpr int idOk = 1;

// Client-area pixels; right and bottom excluded.
struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const PixelRect&) const = default;
};

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    bool operator==(const Rgb&) const = default;
};

constexpr Rgb black{0, 0, 0};

class Painter {
  public:
    virtual ~Painter() = default;
    // Solid fill, no outline.
    virtual void fillRect(const PixelRect& rect, Rgb fill) = 0;
    // Outlined with a 1-pixel pen just inside rect, filled within.
    virtual void rectangle(const PixelRect& rect, Rgb fill, Rgb outline = black) = 0;
};

// Implemented by the toolkit for each live dialog.
class DialogHost {
  public:
    virtual ~DialogHost() = default;

    virtual void setText(int id, std::string_view text) = 0;
    virtual std::size_t getText(int id, char* buffer, std::size_t capacity) const = 0;
    virtual void setCheck(int id, bool checked) = 0;
    virtual bool isChecked(int id) const = 0;

    virtual void clearItems(int id) = 0;
    virtual int addItem(int id, std::string_view text) = 0;
    virtual int insertItem(int id, int index, std::string_view text) = 0;
    virtual void deleteItem(int id, int index) = 0;
    virtual int itemCount(int id) const = 0;
    virtual std::size_t getItemText(int id, int index, char* buffer,
                                    std::size_t capacity) const = 0;
    virtual void setSelection(int id, int index) = 0;
    virtual int selection(int id) const = 0;

    virtual void setReadOnly(int id, bool readOnly) = 0;
    virtual void setEnabled(int id, bool enabled) = 0;
    virtual void setFocus(int id) = 0;
    virtual bool hasFocus(int id) const = 0;
    virtual void replaceSelection(int id, std::string_view text) = 0;
    virtual void appendText(int id, std::string_view text) = 0;
    virtual void cutAllText(int id) = 0;
    virtual void setFixedPitchFont(int id) = 0;
    virtual void setTopIndex(int id, int index) = 0;
    virtual int topIndex(int id) const = 0;
    virtual void setVisible(int id, bool visible) = 0;

    virtual void addProgressBar(int id, const PixelRect& rect) = 0;
    virtual void setProgressRange(int id, int low, int high) = 0;
    virtual void setProgressStep(int id, int step) = 0;
    virtual void stepProgress(int id) = 0;
    virtual int progressPosition(int id) const = 0;

    virtual void invalidate(const PixelRect& rect) = 0;
    virtual void invalidateAll() = 0;
    virtual void setCaption(std::string_view caption) = 0;
    virtual PixelRect windowRect() const = 0;
    virtual void setWindowSize(int width, int height) = 0;
    virtual void moveWindow(int x, int y) = 0;
    virtual void destroy() = 0;
};

class Dialog {
  public:
    Dialog() = default;
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;
    virtual ~Dialog() = default;

    // Runs inside createDialog, before it returns and before the window shows. True lets the
    // toolkit put the focus on the first tab stop; false means the handler set it.
    virtual bool onInit() { return true; }
    virtual void onCommand(int id, Notification notification) {
        (void)id;
        (void)notification;
    }
    virtual std::intptr_t onUser(int code, std::intptr_t arg) {
        (void)code;
        (void)arg;
        return 0;
    }
    virtual void onPaint(Painter& painter) { (void)painter; }

    // The window's handle; valid from onInit on, noWindow once destroyed.
    WindowHandle handle() const { return handle_; }

    // Helpers by control id, public so that a window's owner can reach them too (the main window
    // sizes the Method window). Texts are cut to the caller's capacity and always terminated; the
    // result is the length copied. Unknown ids read as empty, unchecked, no items, no selection.
    void setText(int id, std::string_view text) {
        if (host_)
            host_->setText(id, text);
    }
    std::size_t getText(int id, char* buffer, std::size_t capacity) const {
        if (capacity > 0)
            buffer[0] = '\0';
        return host_ ? host_->getText(id, buffer, capacity) : 0;
    }
    template <std::size_t N>
    std::size_t getText(int id, Text<N>& text) const {
        return getText(id, text.data(), N);
    }
    void setCheck(int id, bool checked) {
        if (host_)
            host_->setCheck(id, checked);
    }
    bool isChecked(int id) const { return host_ && host_->isChecked(id); }

    // Combo and list items. addItem appends, or in a sorted list box inserts in order
    // (case-insensitive); both give the new item's index. No selection notification here.
    void clearItems(int id) {
        if (host_)
            host_->clearItems(id);
    }
    int addItem(int id, std::string_view text) { return host_ ? host_->addItem(id, text) : -1; }
    int insertItem(int id, int index, std::string_view text) {
        return host_ ? host_->insertItem(id, index, text) : -1;
    }
    void deleteItem(int id, int index) {
        if (host_)
            host_->deleteItem(id, index);
    }
    int itemCount(int id) const { return host_ ? host_->itemCount(id) : 0; }
    std::size_t getItemText(int id, int index, char* buffer, std::size_t capacity) const {
        if (capacity > 0)
            buffer[0] = '\0';
        return host_ ? host_->getItemText(id, index, buffer, capacity) : 0;
    }
    // -1 clears the selection. The operator's changes of a list box's or combo box's selected
    // item are reported (selChange); the program's own item and selection calls never are.
    void setSelection(int id, int index) {
        if (host_)
            host_->setSelection(id, index);
    }
    int selection(int id) const { return host_ ? host_->selection(id) : -1; }

    void setReadOnly(int id, bool readOnly) {
        if (host_)
            host_->setReadOnly(id, readOnly);
    }
    void setEnabled(int id, bool enabled) {
        if (host_)
            host_->setEnabled(id, enabled);
    }
    void setFocus(int id) {
        if (host_)
            host_->setFocus(id);
    }
    bool hasFocus(int id) const { return host_ && host_->hasFocus(id); }
    // Edits: replaces the selection (the end of the text when nothing is selected) by text.
    void replaceSelection(int id, std::string_view text) {
        if (host_)
            host_->replaceSelection(id, text);
    }
    // Edits: adds text at the end, whatever the operator's caret or selection, which stay.
    void appendText(int id, std::string_view text) {
        if (host_)
            host_->appendText(id, text);
    }
    // Edits: moves the whole text to the clipboard, leaving the box empty.
    void cutAllText(int id) {
        if (host_)
            host_->cutAllText(id);
    }
    // The face whose columns line up (list lines under their header).
    void setFixedPitchFont(int id) {
        if (host_)
            host_->setFixedPitchFont(id);
    }
    // List boxes: the line shown at the top, scrolled to as far as the list allows.
    void setTopIndex(int id, int index) {
        if (host_)
            host_->setTopIndex(id, index);
    }
    int topIndex(int id) const { return host_ ? host_->topIndex(id) : 0; }
    // A hidden control is neither drawn nor reached by Tab or clicks.
    void setVisible(int id, bool visible) {
        if (host_)
            host_->setVisible(id, visible);
    }

    // A progress bar made at run time, in client pixels. Range 0..100 and step 10 until set.
    void addProgressBar(int id, const PixelRect& rect) {
        if (host_)
            host_->addProgressBar(id, rect);
    }
    void setProgressRange(int id, int low, int high) {
        if (host_)
            host_->setProgressRange(id, low, high);
    }
    void setProgressStep(int id, int step) {
        if (host_)
            host_->setProgressStep(id, step);
    }
    // Past the upper bound the bar starts again from the lower one.
    void stepProgress(int id) {
        if (host_)
            host_->stepProgress(id);
    }
    int progressPosition(int id) const { return host_ ? host_->progressPosition(id) : 0; }

    // Repaint through onPaint soon; controls inside the rect repaint themselves.
    void invalidate(const PixelRect& rect) {
        if (host_)
            host_->invalidate(rect);
    }
    void invalidateAll() {
        if (host_)
            host_->invalidateAll();
    }
    void setCaption(std::string_view caption) {
        if (host_)
            host_->setCaption(caption);
    }
    // Screen pixels, frame and caption included.
    PixelRect windowRect() const { return host_ ? host_->windowRect() : PixelRect{}; }
    void setWindowSize(int width, int height) {
        if (host_)
            host_->setWindowSize(width, height);
    }
    void moveWindow(int x, int y) {
        if (host_)
            host_->moveWindow(x, y);
    }
    // The handle dies at once (posts to it are dropped); the object is deleted once the current
    // handler has returned, so a handler may destroy its own window.
    void destroy() {
        if (host_)
            host_->destroy();
    }

  private:
    friend struct DialogAttach;
    DialogHost* host_ = nullptr;
    WindowHandle handle_ = noWindow;
};

// The toolkit's way in; windows never use it.
struct DialogAttach {
    static void attach(Dialog& dialog, DialogHost* host, WindowHandle handle) {
        dialog.host_ = host;
        dialog.handle_ = handle;
    }
};

}  // namespace plixa
