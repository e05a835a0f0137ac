#include "platform/gui/toolkit.h"

#include <atomic>

namespace plixa {

namespace {

class NoToolkit final : public Toolkit {
  public:
    WindowHandle createFrame(const FrameSpec&, FrameHandler&) override { return noWindow; }
    WindowHandle createDialog(const DialogTemplate&, std::unique_ptr<Dialog>,
                              WindowHandle) override {
        return noWindow;
    }
    Dialog* dialog(WindowHandle) override { return nullptr; }
    void closeWindow(WindowHandle) override {}
    void setEnterHook(std::function<void()>) override {}
    void setOperator(Operator*) override {}
    void closeOnTerminationSignals(WindowHandle) override {}
    int run() override { return 0; }
    void quit(int) override {}
    bool isWindow(WindowHandle) const override { return false; }
};

NoToolkit noToolkit;
std::atomic<Toolkit*> current{&noToolkit};

}  // namespace

Toolkit& toolkit() {
    return *current.load();
}

void installToolkit(Toolkit* kit) {
    current.store(kit ? kit : &noToolkit);
}

}  // namespace plixa
