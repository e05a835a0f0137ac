#include "platform/gui/win32/win32_template.h"

#include <commctrl.h>

#include <string>

#include "platform/gui/win32/window_text.h"

namespace plixa::win32 {

namespace {

// The dialog manager's predefined classes, by ordinal.
constexpr WORD buttonClass = 0x0080;
constexpr WORD editClass = 0x0081;
constexpr WORD staticClass = 0x0082;
constexpr WORD listBoxClass = 0x0083;
constexpr WORD comboBoxClass = 0x0085;

// Collects the template as 16-bit units, the smallest unit the format uses, so alignment comes
// down to whether the count is even.
class Writer {
  public:
    void word(WORD w) { bytes_.push_back(w); }
    void dword(DWORD d) {
        word(LOWORD(d));
        word(HIWORD(d));
    }
    // A null pointer is written as an empty string, that is a lone terminator. The terminator is
    // needed even then, since the reader finds the next field by it.
    void text(const char* utf8) {
        for (wchar_t c : widen(utf8 ? utf8 : ""))
            word(static_cast<WORD>(c));
        word(0);
    }
    // The leading 0xFFFF tells the dialog manager that a class number follows and not a class
    // name.
    void ordinal(WORD value) {
        word(0xFFFF);
        word(value);
    }
    void align() {
        if (bytes_.size() % 2)
            word(0);
    }
    // Consumes the words pairwise, low word first, so memory keeps the order written: 0x1234,
    // 0x5678 becomes 0x56781234, which little-endian storage lays out as the same two words. The
    // padding first makes the count even, or the last word would be dropped by the division.
    std::vector<DWORD> take() {
        align();
        std::vector<DWORD> out(bytes_.size() / 2);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = MAKELONG(bytes_[2 * i], bytes_[2 * i + 1]);
        return out;
    }

  private:
    std::vector<WORD> bytes_;  // in WORDs; DWORD boundaries are even indexes
};

}  // namespace

Win32Style dialogStyle(const DialogTemplate& t) {
    // Never a minimise or maximise box; a window without the system menu has no close box.
    Win32Style s;
    s.style = WS_POPUP | DS_SETFONT | DS_3DLOOK;
    if (t.style & ds::caption)
        s.style |= WS_CAPTION;
    if (t.style & ds::systemMenu)
        s.style |= WS_SYSMENU;
    if (t.style & ds::modalFrame)
        s.style |= DS_MODALFRAME;
    if (t.style & ds::contextHelp)
        s.style |= DS_CONTEXTHELP;
    // Shown by the toolkit once its onInit has run.
    return s;
}

Win32Style controlStyle(const ControlTemplate& c) {
    Win32Style s;
    s.style = WS_CHILD | WS_VISIBLE;
    const std::uint32_t bits = c.style;
    if (bits & cs::tabStop)
        s.style |= WS_TABSTOP;
    if (bits & cs::group)
        s.style |= WS_GROUP;
    if (bits & cs::border)
        s.style |= WS_BORDER;
    if (bits & cs::vScroll)
        s.style |= WS_VSCROLL;
    if (bits & cs::hScroll)
        s.style |= WS_HSCROLL;
    switch (c.kind) {
        case ControlKind::staticLeft:
            s.style |= SS_LEFT;
            break;
        case ControlKind::staticCenter:
            s.style |= SS_CENTER;
            break;
        case ControlKind::staticRight:
            s.style |= SS_RIGHT;
            break;
        case ControlKind::etchedFrame:
            s.style |= SS_ETCHEDFRAME;
            break;
        case ControlKind::lamp:
            // Drawn by the dialog (WM_DRAWITEM), with the window's own painting.
            s.style |= SS_OWNERDRAW;
            break;
        case ControlKind::groupBox:
            // Transparent, so that the lamps inside it stay visible.
            s.style |= BS_GROUPBOX;
            s.exStyle |= WS_EX_TRANSPARENT;
            break;
        case ControlKind::edit:
            s.style |= ES_LEFT | ES_AUTOHSCROLL;
            break;
        case ControlKind::multiLineEdit:
            s.style |= ES_LEFT | ES_MULTILINE;
            if (bits & cs::hScroll)
                s.style |= ES_AUTOHSCROLL;
            if (bits & cs::autoVScroll)
                s.style |= ES_AUTOVSCROLL;
            if (bits & cs::wantReturn)
                s.style |= ES_WANTRETURN;
            break;
        case ControlKind::pushButton:
            s.style |= BS_PUSHBUTTON;
            break;
        case ControlKind::autoCheckBox:
            s.style |= BS_AUTOCHECKBOX;
            break;
        case ControlKind::autoRadioButton:
            s.style |= BS_AUTORADIOBUTTON;
            break;
        case ControlKind::dropDownList:
            s.style |= CBS_DROPDOWNLIST;
            break;
        case ControlKind::listBox:
            if (bits & cs::notify)
                s.style |= LBS_NOTIFY;
            if (bits & cs::sorted)
                s.style |= LBS_SORT;
            s.style |= LBS_NOINTEGRALHEIGHT;
            break;
        case ControlKind::progressBar:
            break;
    }
    if (c.kind == ControlKind::edit || c.kind == ControlKind::multiLineEdit) {
        if (bits & cs::readOnly)
            s.style |= ES_READONLY;
        if (bits & cs::rightAligned)
            s.style |= ES_RIGHT;
        if (bits & cs::digitsOnly)
            s.style |= ES_NUMBER;
    }
    return s;
}

std::vector<DWORD> buildDialogTemplate(const DialogTemplate& t) {
    Writer w;
    const Win32Style style = dialogStyle(t);
    w.word(1);       // dlgVer
    w.word(0xFFFF);  // signature: the extended form
    w.dword(0);      // helpID
    w.dword(style.exStyle);
    w.dword(style.style);
    w.word(static_cast<WORD>(t.controls.size()));
    w.word(static_cast<WORD>(t.rect.x));
    w.word(static_cast<WORD>(t.rect.y));
    w.word(static_cast<WORD>(t.rect.width));
    w.word(static_cast<WORD>(t.rect.height));
    w.word(0);  // no menu
    w.word(0);  // the dialog class
    w.text(t.caption);
    w.word(static_cast<WORD>(t.pointSize > 0 ? t.pointSize : 8));
    w.word(FW_NORMAL);
    w.word(MAKEWORD(FALSE, DEFAULT_CHARSET));  // italic, charset
    w.text(t.fontName ? t.fontName : "MS Sans Serif");
    for (const ControlTemplate& c : t.controls) {
        w.align();
        const Win32Style item = controlStyle(c);
        w.dword(0);  // helpID
        w.dword(item.exStyle);
        w.dword(item.style);
        w.word(static_cast<WORD>(c.rect.x));
        w.word(static_cast<WORD>(c.rect.y));
        w.word(static_cast<WORD>(c.rect.width));
        w.word(static_cast<WORD>(c.rect.height));
        w.dword(static_cast<DWORD>(c.id));
        switch (c.kind) {
            case ControlKind::staticLeft:
            case ControlKind::staticCenter:
            case ControlKind::staticRight:
            case ControlKind::etchedFrame:
            case ControlKind::lamp:
                w.ordinal(staticClass);
                break;
            case ControlKind::edit:
            case ControlKind::multiLineEdit:
                w.ordinal(editClass);
                break;
            case ControlKind::dropDownList:
                w.ordinal(comboBoxClass);
                break;
            case ControlKind::listBox:
                w.ordinal(listBoxClass);
                break;
            case ControlKind::progressBar:
                w.text("msctls_progress32");
                break;
            default:
                w.ordinal(buttonClass);
                break;
        }
        w.text(c.text);
        w.word(0);  // no creation data
    }
    return w.take();
}

}  // namespace plixa::win32
