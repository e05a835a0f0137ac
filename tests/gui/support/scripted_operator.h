#pragma once
// Stands in for the operator in GUI tests: records every box and file dialog and answers them
// from a script. Installs itself while it lives.

#include <deque>
#include <string>
#include <vector>

#include "platform/gui/toolkit.h"

namespace plixa::testing {

struct ShownBox {
    WindowHandle owner;
    std::string text;
    std::string caption;
    MessageButtons buttons;
};

class ScriptedOperator final : public Operator {
  public:
    ScriptedOperator() { toolkit().setOperator(this); }
    ~ScriptedOperator() override { toolkit().setOperator(nullptr); }

    MessageAnswer messageBox(WindowHandle owner, std::string_view text, std::string_view caption,
                             MessageButtons buttons) override {
        boxes.push_back({owner, std::string(text), std::string(caption), buttons});
        if (!boxAnswers.empty()) {
            const MessageAnswer answer = boxAnswers.front();
            boxAnswers.pop_front();
            return answer;
        }
        if (buttons == MessageButtons::yesNo)
            return MessageAnswer::no;
        return buttons == MessageButtons::ok ? MessageAnswer::ok : MessageAnswer::cancel;
    }

    FileDialogResult fileDialog(const FileDialogRequest& request) override {
        fileRequests.push_back(request);
        if (fileAnswers.empty())
            return {};
        FileDialogResult answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    }

    // Answered on the UI thread only, so the test reads these there without a lock.
    std::deque<MessageAnswer> boxAnswers;
    std::deque<FileDialogResult> fileAnswers;
    std::vector<ShownBox> boxes;
    std::vector<FileDialogRequest> fileRequests;
};

}  // namespace plixa::testing
