#include "platform/serial/open_advice.h"

namespace plixa {

namespace {

bool has(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

std::string openAdvice(std::string_view reason) {
    if (has(reason, "Permission denied"))
        return "Permission denied: add your user to the dialout group (sudo adduser $USER "
               "dialout), then log in again";
    if (has(reason, "held by another program") || has(reason, "Device or resource busy"))
        return "held by another program";
    if (has(reason, "No such file or directory") || has(reason, "No such device") ||
        has(reason, "no device for this port name"))
        return "no such device: is the adapter plugged in?";
    return std::string(reason);
}

std::string withOpenAdvice(std::string_view text, std::string_view reason) {
    std::string shown(text);
    const std::string advice = openAdvice(reason);
    if (!advice.empty()) {
        shown += '\n';
        shown += advice;
    }
    return shown;
}

}  // namespace plixa
