#include "comm/terminal_window.h"

#include <algorithm>
#include <mutex>

#include "app/instrument_state.h"
#include "app/window_messages.h"
#include "comm/line_queue.h"

namespace plixa {

namespace {
// The window's own: the focus goes back to "out:" after a press of "send".
constexpr int focusOutBox = 1002;
}  // namespace

bool TerminalWindow::onInit() {
    {
        // Only lines that arrive from now on are shown.
        std::lock_guard<std::mutex> guard(instrumentState.textLock);
        instrumentState.terminalWriteIndex.store(0);
        instrumentState.terminalReadIndex.store(0);
    }
    setFocus(terminalctl::out);
    return false;
}

void TerminalWindow::send(bool emptyBox) {
    Text<terminalOutBytes> line{};
    getText(terminalctl::out, line);
    // Held while the resident program downloads, so it never lands inside it.
    enqueueOperatorPumpLine(textView(line));
    if (emptyBox) {
        setText(terminalctl::out, "");
        setFocus(terminalctl::out);
        return;
    }
    // Later, not now: Enter on the focused button has already posted its Enter notice, which
    // would find the focus in "out:" and send the line a second time.
    ui().postUser(handle(), focusOutBox, 0);
}

void TerminalWindow::showNewLines() {
    // The line, CR LF and the terminator.
    Text<terminalLineBytes> shown{};
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(instrumentState.textLock);
            const int read = instrumentState.terminalReadIndex.load();
            if (read == instrumentState.terminalWriteIndex.load())
                return;
            const int slot = read >= 0 && read < terminalLogLines ? read : 0;
            shown = instrumentState.terminalLog[static_cast<std::size_t>(slot)];
            instrumentState.terminalReadIndex.store((slot + 1) % terminalLogLines);
        }
        // Shown outside the lock: a full box cuts its text from inside this call.
        const std::size_t length =
            std::min(textView(shown).size(), static_cast<std::size_t>(terminalLineBytes - 3));
        if (length == 0)
            continue;
        shown[length] = '\r';
        shown[length + 1] = '\n';
        shown[length + 2] = '\0';
        appendText(terminalctl::in, textView(shown));
    }
}

void TerminalWindow::onCommand(int id, Notification notification) {
    switch (id) {
        case terminalctl::in:
            if (notification == Notification::editMaxText)
                cutAllText(terminalctl::in);
            // Its own text changes (every received line) are no reason to move the focus.
            else if (notification == Notification::editSetFocus)
                setFocus(terminalctl::out);
            break;
        case terminalctl::send:
            send(false);
            break;
        case idCancel:
            windowRegistry.terminalWindow.store(noWindow);
            destroy();
            break;
        default:
            break;
    }
}

std::intptr_t TerminalWindow::onUser(int code, std::intptr_t) {
    if (code == terminalCode::newLines)
        showNewLines();
    else if (code == terminalCode::enterKey && hasFocus(terminalctl::out))
        send(true);
    else if (code == focusOutBox)
        setFocus(terminalctl::out);
    return 1;
}

}  // namespace plixa
