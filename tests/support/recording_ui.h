#pragma once
// A UiBridge for tests: records every post, send and box, and answers from a script.

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gui/ui_bridge.h"

namespace plixa::testing {

struct RecordedMessage {
    enum class Kind { postUser, postCommand, sendUser, sendControl } kind;
    WindowHandle window;
    int code;           // user code, command id or control id
    std::intptr_t arg;  // lParam, or the control request's value
    ControlRequest request = ControlRequest::getCheck;

    bool operator==(const RecordedMessage&) const = default;
};

struct RecordedBox {
    WindowHandle owner;
    std::string text;
    std::string caption;
    MessageButtons buttons;
};

// Installs itself on construction, restores the silent bridge on destruction.
class RecordingUi final : public UiBridge {
  public:
    RecordingUi();
    ~RecordingUi() override;

    void postUser(WindowHandle window, int code, std::intptr_t arg) override;
    void postCommand(WindowHandle window, int id) override;
    std::intptr_t sendUser(WindowHandle window, int code, std::intptr_t arg) override;
    int sendControl(WindowHandle window, int controlId, ControlRequest request, int value) override;
    MessageAnswer messageBox(WindowHandle owner, std::string_view text, std::string_view caption,
                             MessageButtons buttons) override;
    FileDialogResult fileDialog(const FileDialogRequest& request) override;

    // Answers for sendControl (window, control id, request, value) -> result; default 0.
    std::function<int(WindowHandle, int, ControlRequest, int)> controlAnswer;
    // Answers for sendUser; default 0.
    std::function<std::intptr_t(WindowHandle, int, std::intptr_t)> userAnswer;
    // Answers for boxes, taken in order; OK (or cancel for Yes/No/Cancel) when none is left.
    std::deque<MessageAnswer> boxAnswers;
    // Runs inside messageBox before it answers, on the calling thread.
    std::function<void(const RecordedBox&)> onBox;
    // Answers for file dialogs, taken in order; cancelled when none is left.
    std::deque<FileDialogResult> fileAnswers;

    std::vector<RecordedMessage> messages() const;
    std::vector<RecordedBox> boxes() const;
    std::vector<FileDialogRequest> fileRequests() const;
    // Only the messages of one kind to one window.
    std::vector<RecordedMessage> messagesTo(WindowHandle window, RecordedMessage::Kind kind) const;
    void clear();

  private:
    mutable std::mutex lock_;
    std::vector<RecordedMessage> messages_;
    std::vector<RecordedBox> boxes_;
    std::vector<FileDialogRequest> fileRequests_;
};

}  // namespace plixa::testing
