#include "platform/serial/port_map.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>

namespace plixa {

namespace {

std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string_view(value) : std::string_view();
}

// The n of "COMn" for n in 1..50, else 0. Only plain digits count: "COM07" and "COM+7" are
// not port names.
int portNumber(std::string_view name) {
    if (name.size() < 4 || name.substr(0, 3) != "COM" || name[3] < '1' || name[3] > '9') {
        return 0;
    }
    int n = 0;
    auto digits = name.substr(3);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size() || n < 1 || n > 50) {
        return 0;
    }
    return n;
}

}  // namespace

std::string portMapFolder() {
    if (auto dir = environment("PLIXA_PORT_DIR"); !dir.empty()) {
        return std::string(dir);
    }
    // A relative XDG_CONFIG_HOME is to be ignored, as for every other XDG variable.
    if (auto config = environment("XDG_CONFIG_HOME"); !config.empty() && config.front() == '/') {
        return std::string(config) + "/plixa/ports";
    }
    if (auto home = environment("HOME"); !home.empty()) {
        return std::string(home) + "/.config/plixa/ports";
    }
    return {};
}

std::string builtInDevicePath(std::string_view portName) {
    int n = portNumber(portName);
    if (n == 0) {
        return {};
    }
    struct Range {
        int first;
        const char* prefix;
    };
    static constexpr Range ranges[] = {
        {49, "/dev/ttyAMA"}, {33, "/dev/ttyS"}, {17, "/dev/ttyACM"}, {1, "/dev/ttyUSB"}};
    for (const Range& r : ranges) {
        if (n >= r.first) {
            return r.prefix + std::to_string(n - r.first);
        }
    }
    return {};
}

std::string portDevicePath(std::string_view portName) {
    if (std::string folder = portMapFolder(); !folder.empty() && !portName.empty()) {
        std::string link = folder + "/" + std::string(portName);
        struct stat info {};
        if (::lstat(link.c_str(), &info) == 0) {
            return link;
        }
    }
    return builtInDevicePath(portName);
}

}  // namespace plixa
