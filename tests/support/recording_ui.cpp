/*
 * Stands in for the user interface, so code can post, send and open dialogs without a window.
 * Calls are logged under lock_, and those that need a result take it from a callback or queue set
 * by the test, or else a default. Callbacks run with lock_ released. The public callbacks and
 * queues are filled without the lock, so they must be set before other threads call in.
 */
#include "tests/support/recording_ui.h"

#include <utility>

namespace plixa::testing {

RecordingUi::RecordingUi() {
    installUiBridge(this);
}
RecordingUi::~RecordingUi() {
    installUiBridge(nullptr);
}

void RecordingUi::postUser(WindowHandle window, int code, std::intptr_t arg) {
    std::lock_guard<std::mutex> guard(lock_);
    messages_.push_back({RecordedMessage::Kind::postUser, window, code, arg});
}

void RecordingUi::postCommand(WindowHandle window, int id) {
    std::lock_guard<std::mutex> guard(lock_);
    messages_.push_back({RecordedMessage::Kind::postCommand, window, id, 0});
}

std::intptr_t RecordingUi::sendUser(WindowHandle window, int code, std::intptr_t arg) {
    {
        // The inner scope releases the lock before the callback runs. std::mutex is not recursive,
        // so a callback that posts or calls messages() would otherwise deadlock. It already finds
        // this message in the log.
        std::lock_guard<std::mutex> guard(lock_);
        messages_.push_back({RecordedMessage::Kind::sendUser, window, code, arg});
    }
    return userAnswer ? userAnswer(window, code, arg) : 0;
}

int RecordingUi::sendControl(WindowHandle window, int controlId, ControlRequest request,
                             int value) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The control id is stored as code and the value as arg. Other kinds leave request at its
        // getCheck default, so it means something only here.
        messages_.push_back(
            {RecordedMessage::Kind::sendControl, window, controlId, value, request});
    }
    return controlAnswer ? controlAnswer(window, controlId, request, value) : 0;
}

MessageAnswer RecordingUi::messageBox(WindowHandle owner, std::string_view text,
                                      std::string_view caption, MessageButtons buttons) {
    RecordedBox box{owner, std::string(text), std::string(caption), buttons};
    // Runs before the box is logged and without the lock, so boxes() called from inside does not
    // include this box yet.
    if (onBox) {
        onBox(box);
    }
    std::lock_guard<std::mutex> guard(lock_);
    boxes_.push_back(std::move(box));
    if (!boxAnswers.empty()) {
        MessageAnswer answer = boxAnswers.front();
        boxAnswers.pop_front();
        return answer;
    }
    return buttons == MessageButtons::ok ? MessageAnswer::ok : MessageAnswer::cancel;
}

FileDialogResult RecordingUi::fileDialog(const FileDialogRequest& request) {
    std::lock_guard<std::mutex> guard(lock_);
    fileRequests_.push_back(request);
    if (!fileAnswers.empty()) {
        FileDialogResult answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    }
    return {};
}

std::vector<RecordedMessage> RecordingUi::messages() const {
    std::lock_guard<std::mutex> guard(lock_);
    // The copy is made under the lock, so a test can walk it while other threads keep posting.
    return messages_;
}

std::vector<RecordedBox> RecordingUi::boxes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return boxes_;
}

std::vector<FileDialogRequest> RecordingUi::fileRequests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return fileRequests_;
}

std::vector<RecordedMessage> RecordingUi::messagesTo(WindowHandle window,
                                                     RecordedMessage::Kind kind) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<RecordedMessage> out;
    for (const auto& m : messages_) {
        if (m.window == window && m.kind == kind) {
            out.push_back(m);
        }
    }
    return out;
}

// Empties the log only; callbacks and answers not yet used stay in place.
void RecordingUi::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    messages_.clear();
    boxes_.clear();
    fileRequests_.clear();
}

}  // namespace plixa::testing
