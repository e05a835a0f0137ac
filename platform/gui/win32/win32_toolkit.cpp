#include "platform/gui/win32/win32_toolkit.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gui/start.h"
#include "platform/gui/win32/win32_dialog.h"
#include "platform/gui/win32/window_text.h"
#include "platform/termination.h"

namespace plixa::win32 {

// The state of one frame window, reached through its GWLP_USERDATA. Once the window exists it owns
// this object, and WM_NCDESTROY deletes it, so a reference must not be used after DestroyWindow.
// The flag closed is set before the handler's onDestroy, and from then on no command or user call
// is passed to the handler.
struct FrameData {
    Win32Toolkit* kit = nullptr;
    FrameHandler* handler = nullptr;
    WindowHandle handle = noWindow;
    HWND hwnd = nullptr;
    HICON icon = nullptr;
    bool closed = false;
};

namespace {

constexpr UINT wakeMessage = WM_APP + 0x201;
constexpr UINT terminateMessage = WM_APP + 0x202;
constexpr UINT_PTR retryTimer = 1;
const wchar_t* const queueClass = L"PlixaToolkitQueue";

// The single toolkit of the process, set by startToolkit and cleared by stopToolkit.
Win32Toolkit* started = nullptr;

// The icon from the program's resources, or made from the frame's XPM image (a program built
// without its resource file, such as a test).
HICON iconFromXpm(const char* const* xpm) {
    if (!xpm)
        return nullptr;
    // The first XPM string holds width, height, number of colours and characters per pixel. Only
    // one character per pixel is accepted, so a pixel's character can index the 256-entry tables
    // directly.
    int width = 0, height = 0, colors = 0, perPixel = 0;
    if (std::sscanf(xpm[0], "%d %d %d %d", &width, &height, &colors, &perPixel) != 4 ||
        width <= 0 || height <= 0 || perPixel != 1 || colors <= 0 || colors > 256)
        return nullptr;
    std::uint32_t table[256] = {};
    bool transparent[256] = {};
    for (int i = 0; i < colors; ++i) {
        const char* line = xpm[1 + i];
        const auto key = static_cast<unsigned char>(line[0]);
        // Looks for the colour entry after the key character. The search starts behind the key,
        // which may itself be a blank. A line without such an entry leaves its table value at 0,
        // which also comes out as transparent.
        const char* value = std::strstr(line + 1, " c ");
        if (!value)
            continue;
        value += 3;
        unsigned rgb = 0;
        // A hex value becomes an opaque pixel by setting the top byte: #FF8000 is stored as
        // 0xFFFF8000. A value that is not hex, such as None or a colour name, makes the key
        // transparent.
        if (value[0] == '#' && std::sscanf(value + 1, "%6x", &rgb) == 1)
            table[key] = 0xFF000000u | rgb;
        else
            transparent[key] = true;
    }
    // Starts as all zero, so the rest of a row that is shorter than the width stays transparent.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y) {
        const char* row = xpm[1 + colors + y];
        for (int x = 0; x < width && row[x]; ++x) {
            const auto key = static_cast<unsigned char>(row[x]);
            pixels[static_cast<std::size_t>(y * width + x)] = transparent[key] ? 0 : table[key];
        }
    }
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = width;
    // A negative height makes the bitmap top-down, matching the order in which the XPM rows were
    // read; a positive one would turn the icon upside down.
    header.bV5Height = -height;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                     &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!color)
        return nullptr;
    std::memcpy(bits, pixels.data(), pixels.size() * 4);
    HBITMAP mask = CreateBitmap(width, height, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color;
    info.hbmMask = mask;
    HICON icon = CreateIconIndirect(&info);
    // CreateIconIndirect copies both bitmaps, so they are released here whether or not it
    // succeeded.
    DeleteObject(color);
    DeleteObject(mask);
    return icon;
}

// Appending a popup hands it to the bar, and a bar attached to a window is destroyed with that
// window, so no menu handle has to be kept.
HMENU buildMenu(const MenuTemplate* menu) {
    if (!menu)
        return nullptr;
    HMENU bar = CreateMenu();
    for (const MenuPopup& popup : menu->popups) {
        HMENU items = CreatePopupMenu();
        for (const MenuItem& item : popup.items)
            AppendMenuW(items, MF_STRING, static_cast<UINT_PTR>(item.command),
                        widen(item.text).c_str());
        AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(items), widen(popup.text).c_str());
    }
    return bar;
}

// A box about to show goes over the window that asks (over the screen's work area when none
// does), as on Linux; the system's own place for it may be anywhere.
thread_local HHOOK boxHook = nullptr;
thread_local HWND boxOwner = nullptr;

LRESULT CALLBACK placeBox(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        HWND box = reinterpret_cast<HWND>(wParam);
        RECT over{};
        if (!boxOwner || !GetWindowRect(boxOwner, &over))
            SystemParametersInfoW(SPI_GETWORKAREA, 0, &over, 0);
        RECT size{};
        GetWindowRect(box, &size);
        const int width = size.right - size.left;
        const int height = size.bottom - size.top;
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoW(MonitorFromRect(&over, MONITOR_DEFAULTTONEAREST), &monitor);
        const RECT& area = monitor.rcWork;
        const int x = std::clamp(over.left + (over.right - over.left - width) / 2, area.left,
                                 std::max(area.left, area.right - width));
        const int y = std::clamp(over.top + (over.bottom - over.top - height) / 2, area.top,
                                 std::max(area.top, area.bottom - height));
        SetWindowPos(box, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        UnhookWindowsHookEx(boxHook);
        boxHook = nullptr;
        return 0;
    }
    return CallNextHookEx(boxHook, code, wParam, lParam);
}

// The operator's real boxes and file dialogs.
class Win32Boxes final : public Operator {
  public:
    explicit Win32Boxes(Win32Toolkit& kit) : kit_(kit) {}

    MessageAnswer messageBox(WindowHandle owner, std::string_view text, std::string_view caption,
                             MessageButtons buttons) override {
        const UINT type = buttons == MessageButtons::ok      ? MB_OK
                          : buttons == MessageButtons::yesNo ? MB_YESNO | MB_DEFBUTTON2
                                                             : MB_YESNOCANCEL;
        HWND ownerWindow = kit_.hwnd(owner);
        boxOwner = ownerWindow;
        if (!boxHook)
            boxHook = SetWindowsHookExW(WH_CBT, placeBox, nullptr, GetCurrentThreadId());
        const int answer =
            MessageBoxW(ownerWindow, widen(text).c_str(), widen(caption).c_str(), type);
        if (boxHook) {
            UnhookWindowsHookEx(boxHook);
            boxHook = nullptr;
        }
        if (buttons == MessageButtons::ok)
            return MessageAnswer::ok;
        switch (answer) {
            case IDYES:
                return MessageAnswer::yes;
            case IDNO:
                return MessageAnswer::no;
            default:
                return MessageAnswer::cancel;
        }
    }

    FileDialogResult fileDialog(const FileDialogRequest& request) override {
        // One entry whose description and pattern are both the filter.
        const std::wstring pattern = widen(request.filter);
        // The filter is a list of null-terminated pairs closed by an extra null. For "*.txt" this
        // builds "*.txt", null, "*.txt", null, and c_str() supplies the closing null.
        std::wstring filter = pattern;
        filter += L'\0';
        filter += pattern;
        filter += L'\0';
        std::vector<wchar_t> file(32768, L'\0');
        std::vector<wchar_t> title(1024, L'\0');
        const std::wstring start = widen(request.initialPath);
        // Copies at most one character less than the buffer holds, so the path the dialog starts
        // from stays terminated.
        std::copy_n(start.begin(), std::min(start.size(), file.size() - 1), file.begin());
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = kit_.hwnd(request.owner);
        ofn.lpstrFilter = filter.c_str();
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = file.data();
        ofn.nMaxFile = static_cast<DWORD>(file.size());
        ofn.lpstrFileTitle = title.data();
        ofn.nMaxFileTitle = static_cast<DWORD>(title.size());
        // The dialog must not move the program's start folder, where its settings live.
        ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR |
                    (request.save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
        const BOOL chosen = request.save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
        FileDialogResult result;
        // Cancelling and failing look the same to the caller: accepted is not set and no path is
        // filled in.
        if (!chosen)
            return result;
        result.accepted = true;
        result.path = narrow(file.data());
        result.title = narrow(title.data());
        return result;
    }

  private:
    Win32Toolkit& kit_;
};

// The started toolkit's queue window, for the system's console thread.
std::atomic<HWND> requestWindow{nullptr};

// On the system's console thread (Ctrl+C, Ctrl+Break, the console closed, log off, shut down):
// the UI thread does the closing. For a close the seam keeps the process alive until the
// toolkit is gone, that is until the settings are saved and the ports closed.
void onTerminationRequest(TerminationRequest) {
    // Posting does not wait for the UI thread. When no toolkit is listening the pointer is null
    // and the request is dropped.
    if (HWND window = requestWindow.load())
        PostMessageW(window, terminateMessage, 0, 0);
}

// The real boxes and file dialogs of this thread, which are not the program's own dialogs.
BOOL CALLBACK closeSystemBox(HWND window, LPARAM kitPointer) {
    auto* kit = reinterpret_cast<Win32Toolkit*>(kitPointer);
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    // "#32770" is the system's class for dialogs, which message boxes share with dialogs made from
    // templates. The class name alone would therefore also match the program's own dialogs, hence
    // the test against the window table. That test takes lock_, so the enumeration must run
    // without it.
    if (std::wcscmp(name, L"#32770") == 0 && IsWindowVisible(window) &&
        !kit->isDialogWindow(window)) {
        PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    }
    return TRUE;
}

}  // namespace

Win32Toolkit* win32Toolkit() {
    return started;
}

Win32Toolkit::Win32Toolkit() {
    setSystemOperator(std::make_unique<Win32Boxes>(*this));
    WNDCLASSEXW queueWindowClass{};
    queueWindowClass.cbSize = sizeof queueWindowClass;
    queueWindowClass.lpfnWndProc = &Win32Toolkit::queueProcedure;
    queueWindowClass.hInstance = GetModuleHandleW(nullptr);
    queueWindowClass.lpszClassName = queueClass;
    RegisterClassExW(&queueWindowClass);
    // Requests of other threads wait in the hand-off's queue and wake the UI thread through
    // this window.
    queueWindow_ = CreateWindowExW(0, queueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), this);
}

Win32Toolkit::~Win32Toolkit() {
    // Senders still waiting are released first. The console thread's target is cleared before the
    // termination scope and the queue window go, so that a late request finds no window to post
    // to.
    shutDown();
    if (termination_) {
        requestWindow.store(nullptr);
        termination_.reset();
    }
    if (queueWindow_)
        DestroyWindow(queueWindow_);
}

// Checks in debug builds only; with NDEBUG it does nothing.
void Win32Toolkit::checkUiThread() const {
#ifndef NDEBUG
    if (!onUiThread()) {
        std::fprintf(stderr, "plixa: a window was touched from a thread other than the UI's\n");
        std::abort();
    }
#endif
}

UINT Win32Toolkit::dpiOf(HWND window) const {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    // GetDpiForWindow is looked up at run time because older Windows versions do not export it,
    // and the result is kept for later calls. Without it, or without a window, the screen's
    // resolution is used, and 96 if even that is not positive.
    static const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpi && window) {
        if (const UINT dpi = getDpi(window))
            return dpi;
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

void Win32Toolkit::forget(WindowHandle window) {
    windows_.forget(window);
}

bool Win32Toolkit::isWindow(WindowHandle window) const {
    return windows_.contains(window);
}

HWND Win32Toolkit::hwnd(WindowHandle window) const {
    const Entry entry = windows_.find(window);
    if (entry.dialog)
        return entry.dialog->hwnd();
    return entry.hwnd;
}

HWND Win32Toolkit::controlHwnd(WindowHandle window, int controlId) const {
    const Entry entry = windows_.find(window);
    return entry.dialog ? entry.dialog->control(controlId) : nullptr;
}

bool Win32Toolkit::isDialogWindow(HWND root) const {
    bool found = false;
    windows_.forEach([&](const Entry& entry) {
        if (entry.dialog && entry.dialog->hwnd() == root)
            found = true;
    });
    return found;
}

WindowHandle Win32Toolkit::createFrame(const FrameSpec& spec, FrameHandler& handler) {
    checkUiThread();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    const std::wstring className = widen(spec.className ? spec.className : "plixa");
    auto* frame = new FrameData{this, &handler};
    frame->icon = LoadIconW(instance, L"PICON");
    const bool ownIcon = !frame->icon;
    if (ownIcon)
        frame->icon = iconFromXpm(spec.iconXpm);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &Win32Toolkit::frameProcedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = frame->icon;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    windowClass.lpszClassName = className.c_str();
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        delete frame;
        return noWindow;
    }
    if (!ownIcon)
        frame->icon = nullptr;  // a resource icon is the system's to free
    frame->handle = windows_.enter(Entry{});
    if (termination_ && !isWindow(signalFrame_))
        signalFrame_ = frame->handle;
    creatingFrame_ = true;
    RECT area{0, 0, 1280, 960};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    HWND window = CreateWindowExW(0, className.c_str(), widen(spec.title).c_str(),
                                  WS_OVERLAPPEDWINDOW, area.left, area.top,
                                  (area.right - area.left) / 2, (area.bottom - area.top) / 2,
                                  nullptr, buildMenu(spec.menu), instance, frame);
    if (!window) {
        forget(frame->handle);
        creatingFrame_ = false;
        if (frame->icon)
            DestroyIcon(frame->icon);
        delete frame;
        return noWindow;
    }
    windows_.set(frame->handle, Entry{window, nullptr, frame});
    if (frame->icon) {
        SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(frame->icon));
        SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(frame->icon));
    }
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    const WindowHandle handle = frame->handle;
    handler.onCreate(handle);
    creatingFrame_ = false;
    return handle;
}

LRESULT CALLBACK Win32Toolkit::frameProcedure(HWND hwnd, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
    // The frame pointer is stored with the first message that carries it. Messages sent before
    // that, and those after WM_NCDESTROY has cleared it, find null and get the default treatment.
    if (message == WM_NCCREATE) {
        auto* created = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* frame = static_cast<FrameData*>(created->lpCreateParams);
        frame->hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(frame));
    }
    auto* frame = reinterpret_cast<FrameData*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!frame)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    return frame->kit->frameMessage(*frame, message, wParam, lParam);
}

LRESULT Win32Toolkit::frameMessage(FrameData& frame, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (lParam == 0 && !frame.closed)
                frame.handler->onCommand(LOWORD(wParam));
            return 0;
        case WM_CLOSE:
            closeFrame(frame);
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // The process ends when this returns: close as on a termination request, now.
            if (wParam) {
                terminating_ = true;
                if (!frame.closed)
                    frame.handler->onEnding();
                closeFrame(frame);
            }
            return 0;
        case WM_DESTROY:
            // Destroyed from outside the close path (the program's end destroys without it).
            return 0;
        case WM_NCDESTROY: {
            HWND window = frame.hwnd;
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            if (frame.icon)
                DestroyIcon(frame.icon);
            forget(frame.handle);
            delete &frame;
            return DefWindowProcW(window, message, wParam, lParam);
        }
        default:
            return DefWindowProcW(frame.hwnd, message, wParam, lParam);
    }
}

// The handler still sees its dialogs, which go with the frame afterwards.
void Win32Toolkit::closeFrame(FrameData& frame) {
    // Makes closing happen once, even if onDestroy itself leads to another close request.
    if (frame.closed)
        return;
    frame.closed = true;
    frame.handler->onDestroy();
    // The handle stays valid during onDestroy and is dropped after it, so from here on posts to it
    // are refused while the window is torn down.
    forget(frame.handle);
    DestroyWindow(frame.hwnd);  // deletes frame
    PostQuitMessage(0);
}

WindowHandle Win32Toolkit::createDialog(const DialogTemplate& dialogTemplate,
                                        std::unique_ptr<Dialog> dialog, WindowHandle owner) {
    checkUiThread();
    if (!dialog)
        return noWindow;
    HWND ownerWindow = hwnd(owner);
    const WindowHandle handle = windows_.enter(Entry{});
    auto* host = new Win32Dialog(*this, dialogTemplate, std::move(dialog), handle);
    windows_.set(handle, Entry{nullptr, host, nullptr});
    // Placed by the dialog manager: the template's position is relative to the owner's client
    // area.
    if (!host->create(ownerWindow)) {
        delete host;
        return noWindow;
    }
    if (!host->gone())
        ShowWindow(host->hwnd(), SW_SHOWNORMAL);
    return handle;
}

Dialog* Win32Toolkit::dialog(WindowHandle window) {
    checkUiThread();
    const Entry entry = windows_.find(window);
    return entry.dialog ? entry.dialog->dialog() : nullptr;
}

void Win32Toolkit::closeWindow(WindowHandle window) {
    checkUiThread();
    const Entry entry = windows_.find(window);
    if (entry.dialog)
        entry.dialog->command(idCancel, Notification::click);
    else if (entry.frame)
        SendMessageW(entry.hwnd, WM_CLOSE, 0, 0);
}

void Win32Toolkit::setEnterHook(std::function<void()> hook) {
    enterHook_ = std::move(hook);
}

// May be called again to name another frame; the handler is installed only once. The target window
// is stored before the handler exists, so even the first request finds it.
void Win32Toolkit::closeOnTerminationSignals(WindowHandle frame) {
    if (frame != noWindow)
        signalFrame_ = frame;
    if (termination_)
        return;
    requestWindow.store(queueWindow_);
    termination_ = std::make_unique<TerminationScope>(&onTerminationRequest);
}

void Win32Toolkit::requestTermination() {
    PostMessageW(queueWindow_, terminateMessage, 0, 0);
}

bool Win32Toolkit::pressFocusedButton(HWND dialogWindow) {
    HWND focus = GetFocus();
    if (!focus || !IsChild(dialogWindow, focus) || !IsWindowEnabled(focus))
        return false;
    // Asks the control itself whether it is a push button. Check boxes and radio buttons do not
    // report these two codes, so Enter on them is left to the dialog manager.
    const LRESULT code = SendMessageW(focus, WM_GETDLGCODE, 0, 0);
    if (!(code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)))
        return false;
    SendMessageW(dialogWindow, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(focus), BN_CLICKED),
                 reinterpret_cast<LPARAM>(focus));
    return true;
}

void Win32Toolkit::processMessage(MSG& message) {
    // The hook runs for Enter in whatever window of this thread has the key, before the key is
    // routed. The root is looked up only afterwards, when the hook may have changed the windows.
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN && enterHook_)
        enterHook_();
    HWND root = message.hwnd ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    if (root && isDialogWindow(root)) {
        // A focused push button is pressed; anywhere else the dialog manager gives command 1,
        // there being no default button.
        if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN &&
            pressFocusedButton(root))
            return;
        // Tab, arrows, Enter and Esc are handled here for dialogs. The message is addressed to a
        // control, so the root window is needed to find its dialog; a message this call took must
        // not be dispatched again.
        if (IsDialogMessageW(root, &message))
            return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

bool Win32Toolkit::processEvents(DWORD waitMs) {
    // Waits at most waitMs, and not at all with 0. MWMO_INPUTAVAILABLE makes input count that was
    // seen earlier but left in the queue; without it the wait could sleep although messages are
    // there.
    MsgWaitForMultipleObjectsEx(0, nullptr, waitMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // The quit message is taken out of the queue, so the caller has to act on the false; a
        // later run would not see it.
        if (message.message == WM_QUIT)
            return false;
        processMessage(message);
    }
    return true;
}

int Win32Toolkit::run() {
    checkUiThread();
    MSG message;
    for (;;) {
        // Despite its type this has three outcomes: 0 for WM_QUIT, whose wParam is the exit code,
        // -1 for an error, and anything else for a message.
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0)
            return static_cast<int>(message.wParam);
        if (got == -1)
            return 1;
        processMessage(message);
    }
}

void Win32Toolkit::quit(int exitCode) {
    PostQuitMessage(exitCode);
}

FrameHandler* Win32Toolkit::frameHandler(WindowHandle window) {
    const Entry entry = windows_.find(window);
    return entry.frame && !entry.frame->closed ? entry.frame->handler : nullptr;
}

void Win32Toolkit::closeOpenBoxes() {
    EnumThreadWindows(GetCurrentThreadId(), closeSystemBox, reinterpret_cast<LPARAM>(this));
}

void Win32Toolkit::retryCloseLater() {
    SetTimer(queueWindow_, retryTimer, 10, nullptr);
}

LRESULT CALLBACK Win32Toolkit::queueProcedure(HWND hwnd, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* created = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created->lpCreateParams));
    }
    auto* kit = reinterpret_cast<Win32Toolkit*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (kit) {
        switch (message) {
            case wakeMessage:
                kit->wakePending_ = false;
                kit->deliverQueued();
                return 0;
            case terminateMessage:
                kit->endOnTermination();
                return 0;
            case WM_TIMER:
                if (wParam == retryTimer) {
                    KillTimer(hwnd, retryTimer);
                    kit->closeFrameWhenIdle();
                }
                return 0;
            default:
                break;
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

std::intptr_t Win32Toolkit::deliverUser(WindowHandle window, int code, std::intptr_t arg) {
    const Entry entry = windows_.find(window);
    if (entry.dialog)
        return entry.dialog->user(code, arg);
    if (entry.frame && !entry.frame->closed)
        return entry.frame->handler->onUser(code, arg);
    return 0;
}

void Win32Toolkit::deliverCommand(WindowHandle window, int id) {
    const Entry entry = windows_.find(window);
    if (entry.dialog)
        entry.dialog->command(id, Notification::click);
    else if (entry.frame && !entry.frame->closed)
        entry.frame->handler->onCommand(id);
}

DialogHost* Win32Toolkit::controlHost(WindowHandle window) {
    const Entry entry = windows_.find(window);
    return entry.dialog && !entry.dialog->gone() ? entry.dialog : nullptr;
}

void Win32Toolkit::wake() {
    if (!wakePending_.exchange(true))
        PostMessageW(queueWindow_, wakeMessage, 0, 0);
}

void Win32Toolkit::destroyAll() {
    checkUiThread();
    std::vector<HWND> dialogs;
    std::vector<HWND> frames;
    windows_.forEach([&](const Entry& entry) {
        if (entry.dialog && entry.dialog->hwnd()) {
            dialogs.push_back(entry.dialog->hwnd());
        } else if (entry.frame) {
            entry.frame->closed = true;
            frames.push_back(entry.hwnd);
        }
    });
    for (HWND window : dialogs)
        DestroyWindow(window);
    for (HWND window : frames)
        DestroyWindow(window);
}

}  // namespace plixa::win32

namespace plixa {

bool startToolkit(int& argc, char** argv, std::string& error) {
    (void)argc;
    (void)argv;
    // A repeated call succeeds and leaves the running toolkit as it is.
    if (win32::started)
        return true;
    // The manifest says so for the program; a test built without it asks here.
    using SetContextFn = BOOL(WINAPI*)(HANDLE);
    // Must happen before the first window is made. The function is looked up at run time because
    // older Windows versions lack it; those get the system-wide setting instead.
    const auto setContext = reinterpret_cast<SetContextFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
    if (setContext)
        setContext(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));  // per monitor, v2
    else
        SetProcessDPIAware();
    // The progress class is what lets a dialog template name a progress bar; without it such a
    // dialog could not be created.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    if (!InitCommonControlsEx(&controls)) {
        error = "cannot load the common controls";
        return false;
    }
    // Keeps the decimal point a point when numbers are formatted or read with the C library,
    // whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    // Made on the calling thread, which thereby becomes the UI thread.
    win32::started = new win32::Win32Toolkit();
    installToolkit(win32::started);
    installUiBridge(win32::started);
    return true;
}

void shutDownToolkit() {
    // Frees threads that wait for an answer while the toolkit and its windows stay in place until
    // stopToolkit.
    if (win32::Win32Toolkit* kit = win32::started)
        kit->shutDown();
}

bool displayConnectionLost() {
    return false;
}

void stopToolkit() {
    if (!win32::started)
        return;
    // The global access points are cleared first, so that nothing finds the toolkit through them
    // while it is taken apart. Senders are then released before the windows they might be waiting
    // on are destroyed.
    installUiBridge(nullptr);
    installToolkit(nullptr);
    win32::started->shutDown();
    win32::started->destroyAll();
    // What the windows left behind (their posted destroy requests, a quit) goes with them.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // WM_QUIT belongs to no window and is discarded here, or it would end the loop of a
        // toolkit started later on this thread.
        if (message.message != WM_QUIT)
            DispatchMessageW(&message);
    }
    // Comes after the messages are emptied, because the queue window's procedure still uses the
    // object.
    delete win32::started;
    win32::started = nullptr;
}

}  // namespace plixa
