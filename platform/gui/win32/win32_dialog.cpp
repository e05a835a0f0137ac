#include "platform/gui/win32/win32_dialog.h"

#include <commctrl.h>

#include <algorithm>
#include <string>

#include "platform/gui/win32/win32_template.h"
#include "platform/gui/win32/win32_toolkit.h"
#include "platform/gui/win32/window_text.h"

namespace plixa::win32 {

namespace {

// Paints in client pixels. With a lamp area, only what the window paints inside that area (in
// template pixels) is drawn, moved and scaled onto the lamp control's own pixels; without one,
// what lies in any of the skipped areas (the lamps, drawn by their controls) is left out.
class GdiPainter final : public Painter {
  public:
    GdiPainter(HDC dc, const std::vector<TemplatePixels>& skipped) : dc_(dc), skipped_(&skipped) {}
    GdiPainter(HDC dc, const TemplatePixels& area, const RECT& onto)
        : dc_(dc), area_(&area), onto_(onto) {}

    void fillRect(const PixelRect& r, Rgb fill) override {
        if (r.width() > 0 && r.height() > 0 && wanted(r))
            solid(place(r), fill);
    }
    void rectangle(const PixelRect& r, Rgb fill, Rgb outline) override {
        if (r.width() <= 0 || r.height() <= 0 || !wanted(r))
            return;
        // The outline stays one pixel wide whatever the scale.
        const RECT placed = place(r);
        solid(placed, outline);
        if (placed.right - placed.left > 2 && placed.bottom - placed.top > 2)
            solid(RECT{placed.left + 1, placed.top + 1, placed.right - 1, placed.bottom - 1}, fill);
    }

  private:
    static bool meets(const PixelRect& r, const TemplatePixels& a) {
        return r.left < a.right && a.left < r.right && r.top < a.bottom && a.top < r.bottom;
    }
    bool wanted(const PixelRect& r) const {
        if (area_)
            return meets(r, *area_);
        for (const TemplatePixels& a : *skipped_) {
            if (meets(r, a))
                return false;
        }
        return true;
    }
    RECT place(const PixelRect& r) const {
        if (!area_)
            return RECT{r.left, r.top, r.right, r.bottom};
        const auto x = [&](int v) {
            return onto_.left + MulDiv(v - area_->left, onto_.right - onto_.left,
                                       std::max(1, area_->right - area_->left));
        };
        const auto y = [&](int v) {
            return onto_.top + MulDiv(v - area_->top, onto_.bottom - onto_.top,
                                      std::max(1, area_->bottom - area_->top));
        };
        return RECT{x(r.left), y(r.top), x(r.right), y(r.bottom)};
    }
    void solid(const RECT& rect, Rgb color) {
        HBRUSH brush = CreateSolidBrush(RGB(color.r, color.g, color.b));
        FillRect(dc_, &rect, brush);
        DeleteObject(brush);
    }
    HDC dc_;
    const std::vector<TemplatePixels>* skipped_ = nullptr;
    const TemplatePixels* area_ = nullptr;
    RECT onto_{};
};

// Asks the dialog to destroy its window once the handler that wanted it has returned.
constexpr UINT destroyMessage = WM_APP + 0x101;

bool isEdit(ControlKind kind) {
    return kind == ControlKind::edit || kind == ControlKind::multiLineEdit;
}

// The edit control's own line breaks are CR LF; a lone CR or LF becomes one.
std::wstring editLines(std::string_view text) {
    const std::wstring wide = widen(text);
    std::wstring out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const wchar_t c = wide[i];
        if (c == L'\r' || c == L'\n') {
            out += L"\r\n";
            if (c == L'\r' && i + 1 < wide.size() && wide[i + 1] == L'\n')
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

// Never a CR LF pair or a surrogate pair cut in half.
std::wstring cutTo(std::wstring text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    if (end > 0 && (text[end - 1] == L'\r' || (text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF)))
        --end;
    text.resize(end);
    return text;
}

std::wstring windowText(HWND hwnd) {
    const int length = GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<std::size_t>(std::max(0, length)) + 1, L'\0');
    const int got = GetWindowTextW(hwnd, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(0, got)));
    return text;
}

}  // namespace

Win32Dialog::Win32Dialog(Win32Toolkit& kit, const DialogTemplate& dialogTemplate,
                         std::unique_ptr<Dialog> dialog, WindowHandle handle)
    : kit_(kit), template_(dialogTemplate), dialog_(std::move(dialog)), handle_(handle) {}

Win32Dialog::~Win32Dialog() {
    if (!destroyed_)
        kit_.forget(handle_);
    DialogAttach::attach(*dialog_, nullptr, noWindow);
    if (fixedFont_)
        DeleteObject(fixedFont_);
}

bool Win32Dialog::create(HWND owner) {
    const std::vector<DWORD> bytes = buildDialogTemplate(template_);
    ++busy_;
    HWND made = CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                           reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), owner,
                                           &Win32Dialog::procedure, reinterpret_cast<LPARAM>(this));
    --busy_;
    // The dialog manager puts the client area at the template's place in the owner's client
    // area, so a window at 0,0 would lay its title bar over the owner's menu. The frame goes
    // there instead, as on Linux.
    if (made && owner && IsWindow(made)) {
        POINT client{0, 0};
        ClientToScreen(made, &client);
        SetWindowPos(made, nullptr, client.x, client.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return made != nullptr;
}

INT_PTR CALLBACK Win32Dialog::procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Win32Dialog* self = nullptr;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<Win32Dialog*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
        self->hwnd_ = hwnd;
    } else {
        self = reinterpret_cast<Win32Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    }
    return self ? self->handle(message, wParam, lParam) : FALSE;
}

// Every path that calls into the window holds busy_, so that the object outlives the call.
INT_PTR Win32Dialog::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            initDialog();
            enter();
            const bool defaultFocus = dialog_->onInit();
            // TRUE lets the dialog manager focus the first tab stop.
            const INT_PTR result = (!destroyed_ && defaultFocus) ? TRUE : FALSE;
            leave();
            return result;
        }
        case WM_COMMAND:
            onCommandMessage(wParam, lParam);
            return TRUE;
        case WM_PAINT:
            paint();
            return TRUE;
        case WM_DRAWITEM:
            return drawLamp(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)) ? TRUE : FALSE;
        case WM_CLOSE:
            // Only a window with a close box can be closed through it (Alt+F4 included).
            if (template_.style & ds::systemMenu)
                command(idCancel, Notification::click);
            return TRUE;
        case destroyMessage:
            if (destroyed_ && !windowGone_ && busy_ == 0)
                DestroyWindow(hwnd_);
            else if (destroyed_ && !windowGone_)
                destroyPending_ = true;
            return TRUE;
        case WM_NCDESTROY:
            windowGone_ = true;
            SetWindowLongPtrW(hwnd_, DWLP_USER, 0);
            if (!destroyed_) {
                destroyed_ = true;
                kit_.forget(handle_);
                DialogAttach::attach(*dialog_, nullptr, noWindow);
            }
            if (busy_ == 0)
                delete this;
            return FALSE;
        default:
            return FALSE;
    }
}

void Win32Dialog::initDialog() {
    // The dialog manager made the controls in template order, which is their z order.
    HWND child = GetWindow(hwnd_, GW_CHILD);
    for (const ControlTemplate& t : template_.controls) {
        while (child && GetDlgCtrlID(child) != static_cast<int>(static_cast<WORD>(t.id)) &&
               GetDlgCtrlID(child) != t.id)
            child = GetWindow(child, GW_HWNDNEXT);
        if (!child)
            break;
        controls_.push_back(Control{t.id, t.kind, t.style, child});
        if (t.kind == ControlKind::lamp)
            lamps_.push_back(Lamp{child, templatePixels(t.rect)});
        if (t.kind == ControlKind::multiLineEdit)
            SendMessageW(child, EM_LIMITTEXT, multiLineTextLimit, 0);
        child = GetWindow(child, GW_HWNDNEXT);
    }
    DialogAttach::attach(*dialog_, this, handle_);
}

void Win32Dialog::onCommandMessage(WPARAM wParam, LPARAM lParam) {
    const WORD code = HIWORD(wParam);
    const HWND from = reinterpret_cast<HWND>(lParam);
    int id = LOWORD(wParam);
    // Menus, accelerators, Enter's command 1 and Esc's command 2 without a control of that id.
    if (!from) {
        command(id, Notification::click);
        return;
    }
    const Control* control = nullptr;
    for (const Control& c : controls_) {
        if (c.hwnd == from) {
            control = &c;
            break;
        }
    }
    if (!control) {
        if (code == BN_CLICKED)
            command(id, Notification::click);
        return;
    }
    id = control->id;
    switch (control->kind) {
        case ControlKind::edit:
        case ControlKind::multiLineEdit:
            switch (code) {
                case EN_CHANGE:
                    changeSeen_ = true;
                    command(id, Notification::editChange);
                    break;
                case EN_SETFOCUS:
                    command(id, Notification::editSetFocus);
                    break;
                case EN_KILLFOCUS:
                    command(id, Notification::editKillFocus);
                    break;
                case EN_MAXTEXT:
                    command(id, Notification::editMaxText);
                    break;
                default:
                    break;
            }
            break;
        case ControlKind::dropDownList:
            if (code == CBN_SELCHANGE)
                command(id, Notification::selChange);
            break;
        case ControlKind::listBox:
            if (code == LBN_SELCHANGE)
                command(id, Notification::selChange);
            break;
        default:
            if (code == BN_CLICKED)
                command(id, Notification::click);
            break;
    }
}

void Win32Dialog::paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    enter();
    if (!destroyed_) {
        std::vector<TemplatePixels> lampAreas;
        for (const Lamp& lamp : lamps_)
            lampAreas.push_back(lamp.area);
        GdiPainter painter(dc, lampAreas);
        dialog_->onPaint(painter);
    }
    EndPaint(hwnd_, &ps);
    leave();
}

// A lamp control shows the part of the window's painting that lies in its template area.
bool Win32Dialog::drawLamp(const DRAWITEMSTRUCT& item) {
    const auto lamp = std::find_if(lamps_.begin(), lamps_.end(),
                                   [&](const Lamp& l) { return l.hwnd == item.hwndItem; });
    if (lamp == lamps_.end())
        return false;
    FillRect(item.hDC, &item.rcItem, GetSysColorBrush(COLOR_BTNFACE));
    enter();
    if (!destroyed_) {
        GdiPainter painter(item.hDC, lamp->area, item.rcItem);
        dialog_->onPaint(painter);
    }
    leave();
    return true;
}

void Win32Dialog::command(int id, Notification notification) {
    if (destroyed_)
        return;
    enter();
    dialog_->onCommand(id, notification);
    leave();
}

std::intptr_t Win32Dialog::user(int code, std::intptr_t arg) {
    if (destroyed_)
        return 0;
    enter();
    const std::intptr_t result = dialog_->onUser(code, arg);
    leave();
    return result;
}

void Win32Dialog::leave() {
    if (--busy_ > 0)
        return;
    if (windowGone_) {
        delete this;
        return;
    }
    if (destroyPending_) {
        destroyPending_ = false;
        DestroyWindow(hwnd_);  // deletes this
    }
}

void Win32Dialog::checkThread() const {
    kit_.checkUiThread();
}

const Win32Dialog::Control* Win32Dialog::find(int id) const {
    checkThread();
    for (const Control& c : controls_) {
        if (c.id == id)
            return &c;
    }
    return nullptr;
}

Win32Dialog::Control* Win32Dialog::find(int id) {
    return const_cast<Control*>(static_cast<const Win32Dialog*>(this)->find(id));
}

HWND Win32Dialog::control(int id) const {
    const Control* c = find(id);
    return c ? c->hwnd : nullptr;
}

void Win32Dialog::setText(int id, std::string_view text) {
    const Control* c = find(id);
    if (!c || id == 0)
        return;
    if (c->kind == ControlKind::multiLineEdit) {
        std::wstring value = editLines(text);
        const bool cut = value.size() > static_cast<std::size_t>(multiLineTextLimit);
        value = cutTo(std::move(value), multiLineTextLimit);
        changeSeen_ = false;
        SetWindowTextW(c->hwnd, value.c_str());
        // A multi-line edit does not report a text set by the program; the program's windows
        // count on hearing of every change.
        if (!changeSeen_)
            command(id, Notification::editChange);
        if (cut)
            command(id, Notification::editMaxText);
        return;
    }
    changeSeen_ = false;
    SetWindowTextW(c->hwnd, widen(text).c_str());
    if (c->kind == ControlKind::edit) {
        // Shows the start of a text wider than the box.
        SendMessageW(c->hwnd, EM_SETSEL, 0, 0);
        SendMessageW(c->hwnd, EM_SCROLLCARET, 0, 0);
        if (!changeSeen_)
            command(id, Notification::editChange);
    }
}

std::size_t Win32Dialog::getText(int id, char* buffer, std::size_t capacity) const {
    const Control* c = find(id);
    if (!c)
        return 0;
    return copyUtf8(narrow(windowText(c->hwnd)), buffer, capacity);
}

void Win32Dialog::setCheck(int id, bool checked) {
    const Control* c = find(id);
    if (c && (c->kind == ControlKind::autoCheckBox || c->kind == ControlKind::autoRadioButton))
        SendMessageW(c->hwnd, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    if (c && c->kind == ControlKind::autoRadioButton)
        keepRadioGroupInTabOrder(static_cast<std::size_t>(c - controls_.data()));
}

// BM_SETCHECK gives a radio button the tab stop as it checks it and takes it as it clears it, so
// a group with none checked would be out of Tab's reach. The checked button carries the group's
// tab stop, or with none checked the group's first, as the template has it.
void Win32Dialog::keepRadioGroupInTabOrder(std::size_t at) {
    std::size_t first = at;
    while (first > 0 && !(controls_[first].style & cs::group)) {
        std::size_t before = first - 1;
        while (before > 0 && controls_[before].kind != ControlKind::autoRadioButton)
            --before;
        if (controls_[before].kind != ControlKind::autoRadioButton)
            break;
        first = before;
    }
    if (!(controls_[first].style & cs::tabStop))
        return;
    std::vector<HWND> group;
    HWND checked = nullptr;
    for (std::size_t i = first; i < controls_.size(); ++i) {
        const Control& c = controls_[i];
        if (c.kind != ControlKind::autoRadioButton)
            continue;
        if (i != first && (c.style & cs::group))
            break;
        group.push_back(c.hwnd);
        if (!checked && SendMessageW(c.hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED)
            checked = c.hwnd;
    }
    const HWND stop = checked ? checked : controls_[first].hwnd;
    for (HWND radio : group) {
        const LONG style = GetWindowLongW(radio, GWL_STYLE);
        const LONG wanted = radio == stop ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP);
        if (wanted != style)
            SetWindowLongW(radio, GWL_STYLE, wanted);
    }
}

bool Win32Dialog::isChecked(int id) const {
    const Control* c = find(id);
    return c && (c->kind == ControlKind::autoCheckBox || c->kind == ControlKind::autoRadioButton) &&
           SendMessageW(c->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Win32Dialog::clearItems(int id) {
    const Control* c = find(id);
    if (!c)
        return;
    if (c->kind == ControlKind::dropDownList)
        SendMessageW(c->hwnd, CB_RESETCONTENT, 0, 0);
    else if (c->kind == ControlKind::listBox)
        SendMessageW(c->hwnd, LB_RESETCONTENT, 0, 0);
}

int Win32Dialog::addItem(int id, std::string_view text) {
    const Control* c = find(id);
    if (!c)
        return -1;
    const std::wstring value = widen(text);
    const LPARAM item = reinterpret_cast<LPARAM>(value.c_str());
    LRESULT at = -1;
    // A sorted list box puts the line in order itself.
    if (c->kind == ControlKind::dropDownList)
        at = SendMessageW(c->hwnd, CB_ADDSTRING, 0, item);
    else if (c->kind == ControlKind::listBox)
        at = SendMessageW(c->hwnd, LB_ADDSTRING, 0, item);
    return at < 0 ? -1 : static_cast<int>(at);
}

int Win32Dialog::insertItem(int id, int index, std::string_view text) {
    const Control* c = find(id);
    if (!c)
        return -1;
    const int count = itemCount(id);
    if (index < 0 || index > count)
        index = -1;  // the end
    const std::wstring value = widen(text);
    const LPARAM item = reinterpret_cast<LPARAM>(value.c_str());
    LRESULT at = -1;
    if (c->kind == ControlKind::dropDownList)
        at = SendMessageW(c->hwnd, CB_INSERTSTRING, static_cast<WPARAM>(index), item);
    else if (c->kind == ControlKind::listBox)
        at = SendMessageW(c->hwnd, LB_INSERTSTRING, static_cast<WPARAM>(index), item);
    return at < 0 ? -1 : static_cast<int>(at);
}

void Win32Dialog::deleteItem(int id, int index) {
    const Control* c = find(id);
    if (!c || index < 0)
        return;
    if (c->kind == ControlKind::dropDownList)
        SendMessageW(c->hwnd, CB_DELETESTRING, static_cast<WPARAM>(index), 0);
    else if (c->kind == ControlKind::listBox)
        SendMessageW(c->hwnd, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
}

int Win32Dialog::itemCount(int id) const {
    const Control* c = find(id);
    if (!c)
        return 0;
    LRESULT n = 0;
    if (c->kind == ControlKind::dropDownList)
        n = SendMessageW(c->hwnd, CB_GETCOUNT, 0, 0);
    else if (c->kind == ControlKind::listBox)
        n = SendMessageW(c->hwnd, LB_GETCOUNT, 0, 0);
    return n < 0 ? 0 : static_cast<int>(n);
}

std::size_t Win32Dialog::getItemText(int id, int index, char* buffer, std::size_t capacity) const {
    const Control* c = find(id);
    if (!c || index < 0 || index >= itemCount(id))
        return 0;
    const bool combo = c->kind == ControlKind::dropDownList;
    const LRESULT length = SendMessageW(c->hwnd, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN,
                                        static_cast<WPARAM>(index), 0);
    if (length < 0)
        return 0;
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT got =
        SendMessageW(c->hwnd, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(std::max<LRESULT>(0, got)));
    return copyUtf8(narrow(text), buffer, capacity);
}

// CB_SETCURSEL and LB_SETCURSEL never notify, so the program's selection is never reported.
void Win32Dialog::setSelection(int id, int index) {
    const Control* c = find(id);
    if (!c)
        return;
    if (index < -1 || index >= itemCount(id))
        index = -1;
    if (c->kind == ControlKind::dropDownList)
        SendMessageW(c->hwnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    else if (c->kind == ControlKind::listBox)
        SendMessageW(c->hwnd, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int Win32Dialog::selection(int id) const {
    const Control* c = find(id);
    if (!c)
        return -1;
    LRESULT at = -1;
    if (c->kind == ControlKind::dropDownList)
        at = SendMessageW(c->hwnd, CB_GETCURSEL, 0, 0);
    else if (c->kind == ControlKind::listBox)
        at = SendMessageW(c->hwnd, LB_GETCURSEL, 0, 0);
    return at < 0 ? -1 : static_cast<int>(at);
}

void Win32Dialog::setReadOnly(int id, bool readOnly) {
    const Control* c = find(id);
    if (c && isEdit(c->kind))
        SendMessageW(c->hwnd, EM_SETREADONLY, readOnly ? TRUE : FALSE, 0);
}

void Win32Dialog::setEnabled(int id, bool enabled) {
    if (const Control* c = find(id))
        EnableWindow(c->hwnd, enabled ? TRUE : FALSE);
}

// Through the dialog manager, so that a push button given the focus becomes the one Enter
// presses, as when the operator tabs to it.
void Win32Dialog::setFocus(int id) {
    if (const Control* c = find(id))
        SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(c->hwnd), TRUE);
}

bool Win32Dialog::hasFocus(int id) const {
    const Control* c = find(id);
    if (!c)
        return false;
    HWND focus = GetFocus();
    // A drop-down list's focus may sit in a child of the combo.
    return focus && (focus == c->hwnd || IsChild(c->hwnd, focus));
}

void Win32Dialog::replaceSelection(int id, std::string_view text) {
    const Control* c = find(id);
    if (!c || !isEdit(c->kind))
        return;
    const std::wstring value =
        c->kind == ControlKind::multiLineEdit ? editLines(text) : widen(text);
    // The edit takes only what fits its limit and reports EN_MAXTEXT for the rest.
    SendMessageW(c->hwnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(value.c_str()));
}

void Win32Dialog::appendText(int id, std::string_view text) {
    const Control* c = find(id);
    if (!c || !isEdit(c->kind))
        return;
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(c->hwnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    const LRESULT length = SendMessageW(c->hwnd, WM_GETTEXTLENGTH, 0, 0);
    SendMessageW(c->hwnd, EM_SETSEL, static_cast<WPARAM>(length), length);
    replaceSelection(id, text);
    // An operator's selection stays whole and selected; a plain caret goes to the new end.
    if (start != end)
        SendMessageW(c->hwnd, EM_SETSEL, start, end);
}

void Win32Dialog::cutAllText(int id) {
    const Control* c = find(id);
    if (!c || !isEdit(c->kind))
        return;
    SendMessageW(c->hwnd, EM_SETSEL, 0, -1);
    SendMessageW(c->hwnd, WM_CUT, 0, 0);
}

void Win32Dialog::setFixedPitchFont(int id) {
    const Control* c = find(id);
    if (!c)
        return;
    if (!fixedFont_) {
        // 12 x 7 pixels a character where a dialog unit is 1.5 x 1.625 of them, and scaled as the
        // dialog's units are, so that a header of the list's width stays within its control
        // whatever the dpi and the dialog font.
        RECT base{0, 0, 4, 8};
        MapDialogRect(hwnd_, &base);
        fixedFont_ =
            CreateFontW(-MulDiv(12, base.bottom, 13), (7 * base.right) / 6, 0, 0, FW_NORMAL, FALSE,
                        FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                        DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New");
    }
    SendMessageW(c->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(fixedFont_), TRUE);
    if (c->kind == ControlKind::staticCenter)
        keepLineOverColumns(*c);
}

// A centred line in the fixed-pitch face (the list's column header) starts where the template's
// pixels centre it, scaled as the dialog is: centred again at another scale it would move off
// the columns under it by the rounding of every character's width.
void Win32Dialog::keepLineOverColumns(const Control& c) {
    const ControlTemplate* t = nullptr;
    for (const ControlTemplate& candidate : template_.controls) {
        if (candidate.id == c.id)
            t = &candidate;
    }
    if (!t)
        return;
    const int length = GetWindowTextLengthW(c.hwnd);
    const int nominal = dluToPixelsX(t->rect.width);
    const int start = (nominal - 7 * length) / 2;  // 7: the face's width at template pixels
    if (start <= 0 || nominal <= 0)
        return;
    RECT at{};
    GetWindowRect(c.hwnd, &at);
    MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&at), 2);
    const int shift = MulDiv(start, at.right - at.left, nominal);
    const LONG style = GetWindowLongW(c.hwnd, GWL_STYLE);
    SetWindowLongW(c.hwnd, GWL_STYLE, (style & ~SS_TYPEMASK) | SS_LEFTNOWORDWRAP);
    SetWindowPos(c.hwnd, nullptr, at.left + shift, at.top, at.right - at.left - shift,
                 at.bottom - at.top, SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(hwnd_, &at, TRUE);
}

void Win32Dialog::setTopIndex(int id, int index) {
    const Control* c = find(id);
    if (c && c->kind == ControlKind::listBox && index >= 0 && index < itemCount(id))
        SendMessageW(c->hwnd, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
}

int Win32Dialog::topIndex(int id) const {
    const Control* c = find(id);
    if (!c || c->kind != ControlKind::listBox)
        return 0;
    return static_cast<int>(SendMessageW(c->hwnd, LB_GETTOPINDEX, 0, 0));
}

void Win32Dialog::setVisible(int id, bool visible) {
    if (const Control* c = find(id))
        ShowWindow(c->hwnd, visible ? SW_SHOWNA : SW_HIDE);
}

void Win32Dialog::addProgressBar(int id, const PixelRect& rect) {
    checkThread();
    HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE | WS_BORDER,
                               rect.left, rect.top, rect.width(), rect.height(), hwnd_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               GetModuleHandleW(nullptr), nullptr);
    if (!bar)
        return;
    SendMessageW(bar, PBM_SETRANGE32, 0, 100);
    SendMessageW(bar, PBM_SETPOS, 0, 0);
    controls_.push_back(Control{id, ControlKind::progressBar, cs::border, bar});
}

void Win32Dialog::setProgressRange(int id, int low, int high) {
    Control* c = find(id);
    if (!c || c->kind != ControlKind::progressBar || high < low)
        return;
    c->low = low;
    c->high = high;
    const int position = std::clamp(progressPosition(id), low, high);
    SendMessageW(c->hwnd, PBM_SETRANGE32, static_cast<WPARAM>(low), high);
    SendMessageW(c->hwnd, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void Win32Dialog::setProgressStep(int id, int step) {
    Control* c = find(id);
    if (c && c->kind == ControlKind::progressBar)
        c->step = step;
}

void Win32Dialog::stepProgress(int id) {
    const Control* c = find(id);
    if (!c || c->kind != ControlKind::progressBar)
        return;
    int position = progressPosition(id) + c->step;
    if (position > c->high)
        position = c->low;
    SendMessageW(c->hwnd, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

int Win32Dialog::progressPosition(int id) const {
    const Control* c = find(id);
    if (!c || c->kind != ControlKind::progressBar)
        return 0;
    return static_cast<int>(SendMessageW(c->hwnd, PBM_GETPOS, 0, 0));
}

void Win32Dialog::invalidate(const PixelRect& rect) {
    checkThread();
    // Lamps are repainted by their controls, wherever the dialog manager put them.
    bool lamps = false;
    for (const Lamp& lamp : lamps_) {
        if (rect.left < lamp.area.right && lamp.area.left < rect.right &&
            rect.top < lamp.area.bottom && lamp.area.top < rect.bottom) {
            InvalidateRect(lamp.hwnd, nullptr, FALSE);
            lamps = true;
        }
    }
    if (lamps)
        return;
    const RECT r{rect.left, rect.top, rect.right, rect.bottom};
    InvalidateRect(hwnd_, &r, TRUE);
}

void Win32Dialog::invalidateAll() {
    checkThread();
    InvalidateRect(hwnd_, nullptr, TRUE);
    for (const Lamp& lamp : lamps_)
        InvalidateRect(lamp.hwnd, nullptr, FALSE);
}

void Win32Dialog::setCaption(std::string_view caption) {
    checkThread();
    SetWindowTextW(hwnd_, widen(caption).c_str());
}

PixelRect Win32Dialog::windowRect() const {
    checkThread();
    RECT r{};
    GetWindowRect(hwnd_, &r);
    return PixelRect{r.left, r.top, r.right, r.bottom};
}

void Win32Dialog::setWindowSize(int width, int height) {
    checkThread();
    SetWindowPos(hwnd_, nullptr, 0, 0, std::max(0, width), std::max(0, height),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Dialog::moveWindow(int x, int y) {
    checkThread();
    SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The handle dies now; the window goes once the handler running now has returned.
void Win32Dialog::destroy() {
    checkThread();
    if (destroyed_)
        return;
    destroyed_ = true;
    kit_.forget(handle_);
    DialogAttach::attach(*dialog_, nullptr, noWindow);
    ShowWindow(hwnd_, SW_HIDE);
    PostMessageW(hwnd_, destroyMessage, 0, 0);
}

}  // namespace plixa::win32
