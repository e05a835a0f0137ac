#include "platform/gui/handoff.h"

#include <algorithm>
#include <utility>

namespace plixa {

ToolkitHandoff::ToolkitHandoff() : uiThread_(std::this_thread::get_id()) {}

ToolkitHandoff::~ToolkitHandoff() {
    shutDown();
}

void ToolkitHandoff::setSystemOperator(std::unique_ptr<Operator> boxes) {
    systemOperator_ = std::move(boxes);
    operator_ = systemOperator_.get();
}

void ToolkitHandoff::setOperator(Operator* answerer) {
    operator_ = answerer ? answerer : systemOperator_.get();
}

void ToolkitHandoff::postUser(WindowHandle window, int code, std::intptr_t arg) {
    if (!isWindow(window))
        return;
    queue(Request{Request::Kind::user, window, code, arg});
}

void ToolkitHandoff::postCommand(WindowHandle window, int id) {
    if (!isWindow(window))
        return;
    queue(Request{Request::Kind::command, window, id});
}

std::intptr_t ToolkitHandoff::sendUser(WindowHandle window, int code, std::intptr_t arg) {
    if (onUiThread())
        return deliverUser(window, code, arg);
    if (!isWindow(window))
        return 0;
    Request request{Request::Kind::user, window, code, arg};
    Reply reply;
    sendAndWait(request, reply);
    return reply.result;
}

int ToolkitHandoff::sendControl(WindowHandle window, int controlId, ControlRequest control,
                                int value) {
    if (onUiThread())
        return answerControl(window, controlId, control, value);
    if (!isWindow(window))
        return 0;
    Request request{Request::Kind::control, window, controlId, value, control};
    Reply reply;
    sendAndWait(request, reply);
    return static_cast<int>(reply.result);
}

MessageAnswer ToolkitHandoff::messageBox(WindowHandle owner, std::string_view text,
                                         std::string_view caption, MessageButtons buttons) {
    if (onUiThread())
        return answerBox(owner, text, caption, buttons);
    Request request{Request::Kind::box, owner};
    request.text = std::string(text);
    request.caption = std::string(caption);
    request.buttons = buttons;
    Reply reply;
    reply.answer = buttons == MessageButtons::ok ? MessageAnswer::ok : MessageAnswer::cancel;
    sendAndWait(request, reply);
    return reply.answer;
}

FileDialogResult ToolkitHandoff::fileDialog(const FileDialogRequest& file) {
    if (onUiThread())
        return answerFile(file);
    Request request{Request::Kind::file, file.owner};
    request.file = file;
    Reply reply;
    sendAndWait(request, reply);
    return reply.file;
}

int ToolkitHandoff::answerControl(WindowHandle window, int controlId, ControlRequest control,
                                  int value) {
    DialogHost* host = controlHost(window);
    if (!host)
        return 0;
    switch (control) {
        case ControlRequest::getCheck:
            return host->isChecked(controlId) ? 1 : 0;
        case ControlRequest::getSelection:
            return host->selection(controlId);
        case ControlRequest::setSelection:
            host->setSelection(controlId, value);
            return 0;
    }
    return 0;
}

// Shown with no lock held; none while the program is ending, as nobody is there to answer.
MessageAnswer ToolkitHandoff::answerBox(WindowHandle owner, std::string_view text,
                                        std::string_view caption, MessageButtons buttons) {
    if (terminating_)
        return buttons == MessageButtons::ok ? MessageAnswer::ok : MessageAnswer::cancel;
    ++modalDepth_;
    const MessageAnswer answer = operator_->messageBox(owner, text, caption, buttons);
    --modalDepth_;
    return answer;
}

FileDialogResult ToolkitHandoff::answerFile(const FileDialogRequest& request) {
    if (terminating_)
        return {};
    ++modalDepth_;
    FileDialogResult result = operator_->fileDialog(request);
    --modalDepth_;
    return result;
}

void ToolkitHandoff::queue(Request request) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (closing_)
            return;
        queue_.push_back(std::move(request));
    }
    wake();
}

// Not the system's own send: a sender must be released when the program ends while it waits.
void ToolkitHandoff::sendAndWait(Request& request, Reply& reply) {
    request.reply = &reply;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (closing_)
            return;
        waiting_.push_back(&reply);
        queue_.push_back(request);
    }
    wake();
    std::unique_lock<std::mutex> wait(reply.lock);
    reply.done.wait(wait, [&] { return reply.finished; });
}

void ToolkitHandoff::deliverQueued() {
    for (;;) {
        Request request;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (queue_.empty())
                return;
            request = std::move(queue_.front());
            queue_.pop_front();
        }
        deliver(request);
    }
}

// Runs the request on the UI thread; a send's answer goes back to its waiting sender.
void ToolkitHandoff::deliver(Request& request) {
    std::intptr_t result = 0;
    MessageAnswer answer = MessageAnswer::ok;
    FileDialogResult file;
    switch (request.kind) {
        case Request::Kind::user:
            result = deliverUser(request.window, request.code, request.arg);
            break;
        case Request::Kind::command:
            deliverCommand(request.window, request.code);
            break;
        case Request::Kind::control:
            result = answerControl(request.window, request.code, request.control,
                                   static_cast<int>(request.arg));
            break;
        case Request::Kind::box:
            answer = answerBox(request.window, request.text, request.caption, request.buttons);
            break;
        case Request::Kind::file:
            file = answerFile(request.file);
            break;
    }
    Reply* reply = request.reply;
    if (!reply)
        return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = std::find(waiting_.begin(), waiting_.end(), reply);
        // Gone when shutDown already released the sender.
        if (it == waiting_.end())
            return;
        waiting_.erase(it);
    }
    std::lock_guard<std::mutex> hold(reply->lock);
    reply->result = result;
    reply->answer = answer;
    reply->file = std::move(file);
    reply->finished = true;
    reply->done.notify_one();
}

void ToolkitHandoff::finish(Reply& reply) {
    std::lock_guard<std::mutex> hold(reply.lock);
    reply.finished = true;
    reply.done.notify_one();
}

void ToolkitHandoff::shutDown() {
    std::lock_guard<std::mutex> hold(lock_);
    closing_ = true;
    queue_.clear();
    for (Reply* reply : waiting_)
        finish(*reply);
    waiting_.clear();
}

void ToolkitHandoff::endOnTermination() {
    terminating_ = true;
    // First of all, before any box has closed: the frame may have to stop an instrument.
    if (FrameHandler* frame = frameHandler(signalFrame_))
        frame->onEnding();
    closeOpenBoxes();
    closeFrameWhenIdle();
}

void ToolkitHandoff::closeFrameWhenIdle() {
    if (creatingWindow() || modalDepth_ > 0) {
        retryCloseLater();
        return;
    }
    if (isWindow(signalFrame_))
        closeWindow(signalFrame_);
    else
        quit(0);
    terminating_ = false;
}

}  // namespace plixa
