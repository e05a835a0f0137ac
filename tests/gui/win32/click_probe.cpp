// Clicks a push button of another program's window as the operator's click reaches it
// (BM_CLICK: the button's own press and release, BN_CLICKED to its dialog), for the checks that
// drive plixa.exe from outside. Usage: click_probe WINDOW-TITLE BUTTON-TEXT, or click_probe
// --close CLASS to close a main window as its close box does; waits up to 60 s for the window.
// Exit 0 when done.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/win32/utf16.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: click_probe WINDOW-TITLE BUTTON-TEXT\n", stderr);
        return 2;
    }
    const std::wstring title = plixa::win32::toUtf16(argv[1]);
    const std::wstring button = plixa::win32::toUtf16(argv[2]);
    const bool close = std::string(argv[1]) == "--close";
    for (int tries = 0; tries < 600; ++tries) {
        if (close) {
            if (HWND frame = FindWindowW(button.c_str(), nullptr)) {
                PostMessageW(frame, WM_CLOSE, 0, 0);
                return 0;
            }
            Sleep(100);
            continue;
        }
        HWND window = FindWindowW(L"#32770", title.c_str());
        HWND control = window ? FindWindowExW(window, nullptr, L"Button", button.c_str()) : nullptr;
        if (control && IsWindowVisible(window)) {
            SendMessageW(control, BM_CLICK, 0, 0);
            return 0;
        }
        Sleep(100);
    }
    std::fprintf(stderr, "click_probe: no window '%s' with a button '%s'\n", argv[1], argv[2]);
    return 1;
}
