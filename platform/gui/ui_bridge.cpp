#include "platform/gui/ui_bridge.h"

#include <atomic>

namespace plixa {

namespace {

class SilentBridge final : public UiBridge {
  public:
    void postUser(WindowHandle, int, std::intptr_t) override {}
    void postCommand(WindowHandle, int) override {}
    std::intptr_t sendUser(WindowHandle, int, std::intptr_t) override { return 0; }
    int sendControl(WindowHandle, int, ControlRequest, int) override { return 0; }
    MessageAnswer messageBox(WindowHandle, std::string_view, std::string_view,
                             MessageButtons buttons) override {
        return buttons == MessageButtons::ok ? MessageAnswer::ok : MessageAnswer::cancel;
    }
    FileDialogResult fileDialog(const FileDialogRequest&) override { return {}; }
};

SilentBridge silentBridge;
std::atomic<UiBridge*> current{&silentBridge};

}  // namespace

UiBridge& ui() {
    return *current.load();
}

void installUiBridge(UiBridge* bridge) {
    current.store(bridge ? bridge : &silentBridge);
}

}  // namespace plixa
