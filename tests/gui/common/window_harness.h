#pragma once
#ifndef QT_NO_KEYWORDS
#define QT_NO_KEYWORDS  // slots and emit are names in the shared records and the simulator
#endif
// Window tests that run unchanged on either toolkit: the UI thread's events run until a
// condition holds, and the operator's clicks and choices go to the toolkit's own controls (a
// Qt widget, a Win32 control window) by window handle and control id, so that what the back end
// makes of them is part of the test. A test reaches the windows otherwise only through the
// toolkit interface.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/gui/toolkit.h"
#include "res/menu.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/gui/win32/win32_toolkit.h"
#include "platform/gui/win32/window_text.h"
#else
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include "platform/gui/qt/qt_toolkit.h"
#endif

namespace plixa::testing::harness {

// Handles what is queued for the UI thread (destroyed windows deleted), waiting up to waitMs.
inline void processEvents(int waitMs) {
#ifdef _WIN32
    win32::win32Toolkit()->processEvents(static_cast<DWORD>(waitMs));
#else
    QApplication::processEvents(QEventLoop::AllEvents, waitMs);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
#endif
}

// Runs the UI thread's events until done() holds or the limit has passed; false then.
inline bool runUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        processEvents(20);
    }
    return true;
}

inline void runFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end)
        processEvents(10);
}

// The menu item of the main window's menu that gives this command.
inline const MenuItem* menuItem(int command) {
    for (const MenuPopup& popup : res::menu1.popups) {
        for (const MenuItem& item : popup.items) {
            if (item.command == command)
                return &item;
        }
    }
    return nullptr;
}

#ifdef _WIN32

inline win32::Win32Toolkit& kit() {
    return *win32::win32Toolkit();
}

// The operator clicks a push button, check box or radio button: its own press and release.
inline bool press(WindowHandle window, int id) {
    HWND control = kit().controlHwnd(window, id);
    if (!control)
        return false;
    SendMessageW(control, BM_CLICK, 0, 0);
    return true;
}

// The operator picks entry `index` of a drop-down list or a list box.
inline bool choose(WindowHandle window, int id, int index) {
    HWND control = kit().controlHwnd(window, id);
    if (!control)
        return false;
    wchar_t kind[32] = {};
    GetClassNameW(control, kind, 32);
    if (lstrcmpiW(kind, L"ComboBox") == 0) {
        // What the combo box does when an entry of its dropped list is clicked.
        SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        SendMessageW(GetParent(control), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(control));
        return true;
    }
    RECT item{};
    if (SendMessageW(control, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0) == LB_ERR ||
        SendMessageW(control, LB_GETITEMRECT, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(&item)) == LB_ERR)
        return false;
    const LPARAM at = MAKELPARAM(item.left + 5, (item.top + item.bottom) / 2);
    SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(control, WM_LBUTTONUP, 0, at);
    return true;
}

// The operator picks a command from the main window's menu.
inline bool chooseMenu(WindowHandle frame, int command) {
    HWND window = kit().hwnd(frame);
    if (!window || !menuItem(command))
        return false;
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(command, 0), 0);
    return true;
}

inline std::string caption(WindowHandle window) {
    HWND hwnd = kit().hwnd(window);
    if (!hwnd)
        return {};
    wchar_t text[256] = {};
    GetWindowTextW(hwnd, text, 256);
    return win32::narrow(text);
}

// Visible top-level windows of this process with this caption.
inline int windowsCaptioned(std::string_view wanted) {
    struct Search {
        std::wstring caption;
        int count = 0;
    } search{win32::widen(wanted)};
    EnumWindows(
        [](HWND hwnd, LPARAM arg) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(arg);
            DWORD process = 0;
            GetWindowThreadProcessId(hwnd, &process);
            wchar_t text[256] = {};
            if (process == GetCurrentProcessId() && IsWindowVisible(hwnd) &&
                GetWindowTextW(hwnd, text, 256) >= 0 && s.caption == text)
                ++s.count;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.count;
}

#else

inline qt::QtToolkit& kit() {
    return *qt::qtToolkit();
}

inline bool press(WindowHandle window, int id) {
    auto* button = dynamic_cast<QAbstractButton*>(kit().controlWidget(window, id));
    if (!button)
        return false;
    button->click();
    return true;
}

inline bool choose(WindowHandle window, int id, int index) {
    QWidget* control = kit().controlWidget(window, id);
    if (auto* combo = dynamic_cast<QComboBox*>(control)) {
        // What the combo box does when an entry of its popup is clicked.
        combo->setCurrentIndex(index);
        Q_EMIT combo->activated(index);
        return true;
    }
    if (auto* list = dynamic_cast<QListWidget*>(control)) {
        if (index < 0 || index >= list->count())
            return false;
        list->setCurrentRow(index);
        return true;
    }
    return false;
}

inline bool chooseMenu(WindowHandle frame, int command) {
    auto* window = dynamic_cast<QMainWindow*>(kit().widget(frame));
    const MenuItem* item = menuItem(command);
    if (!window || !item)
        return false;
    for (QAction* popup : window->menuBar()->actions()) {
        if (!popup->menu())
            continue;
        for (QAction* action : popup->menu()->actions()) {
            if (action->text() == QString::fromUtf8(item->text)) {
                action->trigger();
                return true;
            }
        }
    }
    return false;
}

inline std::string caption(WindowHandle window) {
    QWidget* widget = kit().widget(window);
    return widget ? widget->windowTitle().toStdString() : std::string();
}

inline int windowsCaptioned(std::string_view wanted) {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() &&
            widget->windowTitle() ==
                QString::fromUtf8(wanted.data(), static_cast<qsizetype>(wanted.size())))
            ++count;
    }
    return count;
}

#endif

}  // namespace plixa::testing::harness
