#include "app/port_tools.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "comm/serial_port.h"
#include "platform/serial/port_map.h"

namespace plixa {

namespace fs = std::filesystem;

namespace {

DeviceState probe(const std::string& device) {
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0)
        return DeviceState::missing;
    if (!S_ISCHR(info.st_mode))
        return DeviceState::notCharDevice;
    const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
            case EACCES:
            case EPERM:
                return DeviceState::noAccess;
            case EBUSY:  // held with TIOCEXCL
                return DeviceState::inUse;
            default:
                return DeviceState::missing;  // ENXIO, ENODEV: a node without a device
        }
    }
    DeviceState state = DeviceState::free;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        state = errno == EWOULDBLOCK ? DeviceState::inUse : DeviceState::free;
    else
        ::flock(fd, LOCK_UN);
    ::close(fd);
    return state;
}

std::vector<std::string> stableNamesOf(const std::string& device, const std::string& byIdFolder) {
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path target = fs::canonical(device, ec);
    if (ec)
        return names;
    for (const fs::directory_entry& entry : fs::directory_iterator(byIdFolder, ec)) {
        std::error_code each;
        if (fs::canonical(entry.path(), each) == target && !each)
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

const char* stateText(DeviceState state) {
    switch (state) {
        case DeviceState::missing:
            return "missing";
        case DeviceState::notCharDevice:
            return "not a character device";
        case DeviceState::noAccess:
            return "no access";
        case DeviceState::inUse:
            return "in use";
        case DeviceState::free:
            return "free";
    }
    return "";
}

// The folder for a new link: an explicit PLIXA_PORT_DIR must have its parent already; the
// default one under the home folder is made as a whole.
bool makePortFolder(const std::string& folder, std::string& message) {
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return true;
    const char* explicitDir = std::getenv("PLIXA_PORT_DIR");
    if (explicitDir && *explicitDir)
        fs::create_directory(folder, ec);
    else
        fs::create_directories(folder, ec);
    if (ec) {
        message = "cannot make the port-map folder " + folder + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

bool isPortName(std::string_view portName) {
    return !builtInDevicePath(portName).empty();
}

std::vector<PortReport> describePorts(const std::string& byIdFolder) {
    std::vector<PortReport> ports;
    const std::string folder = portMapFolder();
    for (int n = 1; n <= portCount; ++n) {
        PortReport port;
        port.name = "COM" + std::to_string(n);
        const std::string path = portDevicePath(port.name);
        std::error_code ec;
        if (!folder.empty() && path == folder + "/" + port.name) {
            port.fromLink = true;
            const fs::path target = fs::read_symlink(path, ec);
            port.device = ec ? path : target.string();
        } else {
            port.device = path;
        }
        port.state = probe(path);
        if (port.state != DeviceState::missing && port.state != DeviceState::notCharDevice)
            port.stableNames = stableNamesOf(path, byIdFolder);
        ports.push_back(std::move(port));
    }
    return ports;
}

std::string formatPorts(const std::vector<PortReport>& ports) {
    std::size_t width = 6;
    for (const PortReport& port : ports)
        width = std::max(width, port.device.size());
    const std::string folder = portMapFolder();
    std::string text = "port-map folder: " + (folder.empty() ? "none" : folder) + "\n";
    text += "port   device" + std::string(width - 6 + 2, ' ') + "from   state\n";
    for (const PortReport& port : ports) {
        std::string line = port.name;
        line.resize(7, ' ');
        line += port.device;
        line.resize(7 + width + 2, ' ');
        line += port.fromLink ? "link   " : "table  ";
        line += stateText(port.state);
        if (!port.stableNames.empty()) {
            line += "  by-id:";
            for (const std::string& name : port.stableNames)
                line += " " + name;
        }
        text += line + "\n";
    }
    return text;
}

bool mapPort(std::string_view portName, std::string_view device, std::string& message) {
    const std::string name(portName);
    if (!isPortName(portName)) {
        message = "'" + name + "' is not a port name (COM1 to COM50)";
        return false;
    }
    std::error_code ec;
    fs::path given(device);
    if (given.empty()) {
        message = "no device given";
        return false;
    }
    // Absolute, but not resolved: a by-id name must stay one to follow its adapter.
    if (given.is_relative())
        given = fs::absolute(given, ec);
    struct stat info {};
    if (::stat(given.c_str(), &info) != 0) {
        message = given.string() + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISCHR(info.st_mode)) {
        message = given.string() + " is not a character device";
        return false;
    }
    const std::string folder = portMapFolder();
    if (folder.empty()) {
        message = "no port-map folder: neither PLIXA_PORT_DIR nor HOME is set";
        return false;
    }
    if (!makePortFolder(folder, message))
        return false;
    const std::string link = folder + "/" + name;
    struct stat existing {};
    if (::lstat(link.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        message = link + " exists and is not a link; it is left alone";
        return false;
    }
    // A new link beside the old one, renamed over it: the name never goes missing.
    const std::string temporary = link + "." + std::to_string(::getpid()) + ".new";
    ::unlink(temporary.c_str());
    if (::symlink(given.c_str(), temporary.c_str()) != 0 ||
        ::rename(temporary.c_str(), link.c_str()) != 0) {
        message = "cannot write " + link + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    message = name + " -> " + given.string() + " (" + link + ")";
    return true;
}

bool unmapPort(std::string_view portName, std::string& message) {
    const std::string name(portName);
    if (!isPortName(portName)) {
        message = "'" + name + "' is not a port name (COM1 to COM50)";
        return false;
    }
    const std::string folder = portMapFolder();
    const std::string link = folder + "/" + name;
    struct stat existing {};
    if (folder.empty() || ::lstat(link.c_str(), &existing) != 0) {
        message = name + " has no link" + (folder.empty() ? "" : " in " + folder);
        return false;
    }
    if (!S_ISLNK(existing.st_mode)) {
        message = link + " is not a link; it is left alone";
        return false;
    }
    if (::unlink(link.c_str()) != 0) {
        message = "cannot remove " + link + ": " + std::strerror(errno);
        return false;
    }
    message = name + " uses the built-in table again (" + builtInDevicePath(portName) + ")";
    return true;
}

}  // namespace plixa
