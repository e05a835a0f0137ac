#pragma once
// How code outside platform/gui reaches windows and the operator. Every call is safe from any
// thread. The real program installs the Qt toolkit's bridge; tests install a scripted one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plixa {

// Small integers, never reused; 0 is no window.
using WindowHandle = std::int32_t;
constexpr WindowHandle noWindow = 0;

// Commands every window understands.
constexpr int idCancel = 2;

// Synchronous control requests (the dialog manager's check-box and list-box messages).
enum class ControlRequest {
    getCheck,      // result: 1 checked, 0 not
    getSelection,  // result: selected list index, -1 none
    setSelection,  // value: index to select, -1 clears; result 0
};

// A yesNo box answered otherwise than Yes (closed, or no operator) counts as No.
enum class MessageButtons { ok, yesNo, yesNoCancel };
enum class MessageAnswer { ok, yes, no, cancel };

struct FileDialogRequest {
    WindowHandle owner = noWindow;
    std::string initialPath;  // also the initial file name
    std::string filter;       // "*.pmf"
    bool save = false;        // save dialog (asks before overwriting) or open (file must exist)
};

struct FileDialogResult {
    bool accepted = false;
    std::string path;   // full path
    std::string title;  // file name without its folder
};

class UiBridge {
  public:
    virtual ~UiBridge() = default;

    // Queued to the window's thread; dropped when the window has gone.
    virtual void postUser(WindowHandle window, int code, std::intptr_t arg) = 0;
    virtual void postCommand(WindowHandle window, int id) = 0;

    // Handled on the window's thread before returning; 0 when the window has gone.
    virtual std::intptr_t sendUser(WindowHandle window, int code, std::intptr_t arg) = 0;
    virtual int sendControl(WindowHandle window, int controlId, ControlRequest request,
                            int value) = 0;

    // Modal for the calling thread: returns once the operator has answered.
    virtual MessageAnswer messageBox(WindowHandle owner, std::string_view text,
                                     std::string_view caption, MessageButtons buttons) = 0;
    virtual FileDialogResult fileDialog(const FileDialogRequest& request) = 0;
};

// The bridge in use; until one is installed, posts and sends go nowhere and boxes answer OK.
UiBridge& ui();
void installUiBridge(UiBridge* bridge);  // null restores the silent default

}  // namespace plixa
