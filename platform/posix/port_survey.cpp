#include "platform/serial/port_survey.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// What opening the device finds; error is the open's errno when it failed.
DeviceState probe(const std::string& device, int* error = nullptr) {
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0)
        return DeviceState::missing;
    if (!S_ISCHR(info.st_mode))
        return DeviceState::notCharDevice;
    const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errno;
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
    // The opener's own test: a device that is no terminal is refused.
    if (::isatty(fd) == 0) {
        ::close(fd);
        return DeviceState::notSerialLine;
    }
    DeviceState state = DeviceState::free;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        state = errno == EWOULDBLOCK ? DeviceState::inUse : DeviceState::free;
    else
        ::flock(fd, LOCK_UN);
    ::close(fd);
    return state;
}

// Terminals that are no serial line, named by their device numbers so that a link to one is
// caught too: they open and pass the terminal test, but no instrument is behind them. Null for
// any other device.
const char* notASerialPort(const struct stat& info) {
    if (!S_ISCHR(info.st_mode))
        return nullptr;
    const unsigned kind = major(info.st_rdev);
    const unsigned number = minor(info.st_rdev);
    if (kind == 5 && number == 0)
        return "the controlling terminal";
    if (kind == 5 && number == 1)
        return "the system console";
    if (kind == 5 && number == 2)
        return "the pseudo-terminal multiplexer";
    if (kind == 4 && number < 64)  // from 64 on, major 4 is ttyS
        return "a virtual console";
    return nullptr;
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

// The device a path leads to, for comparing two names: links followed where they lead
// somewhere, else the path as written.
std::string sameDeviceKey(const fs::path& path) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    return ec ? path.lexically_normal().string() : real.string();
}

}  // namespace

const char* noPortMapReason() {
    return nullptr;
}

bool isPortName(std::string_view portName) {
    return !builtInDevicePath(portName).empty();
}

std::vector<PortReport> describePorts() {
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
        if (port.state != DeviceState::missing) {
            const fs::path real = fs::canonical(path, ec);
            port.resolved = ec ? path : real.string();
        }
        ports.push_back(std::move(port));
    }
    return ports;
}

PortsOverview overviewPorts(const DeviceFolders& folders) {
    PortsOverview overview;
    overview.folder = portMapFolder();
    overview.ports = describePorts();
    // By the device itself; described by the first name that reaches it, which may be the one
    // the system knows it by.
    const auto deviceFor = [&](const std::string& path, const std::string& named) -> DeviceReport& {
        for (DeviceReport& device : overview.devices)
            if (device.path == path)
                return device;
        DeviceReport device;
        device.path = path;
        device.state = probe(path);
        device.description = describeSerialDevice(named, folders);
        return overview.devices.emplace_back(std::move(device));
    };
    for (std::size_t i = 0; i < overview.ports.size(); ++i) {
        const PortReport& port = overview.ports[i];
        fs::path named(port.device);
        if (named.is_relative())
            named = fs::path(overview.folder) / named;
        if (!port.resolved.empty())
            deviceFor(port.resolved, named.string()).ports.push_back(i);
        else if (port.fromLink)
            overview.missingLinks.push_back(i);
        else
            overview.noDevice.push_back(i);
    }
    // Then the serial lines that no name reaches yet.
    for (const std::string& present : presentSerialDevices(folders))
        deviceFor(sameDeviceKey(present), present);
    return overview;
}

bool mapPort(std::string_view portName, std::string_view device, std::string& message) {
    std::vector<std::string> notes;
    return mapPort(portName, device, message, notes);
}

bool mapPort(std::string_view portName, std::string_view device, std::string& message,
             std::vector<std::string>& notes, const DeviceFolders& folders) {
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
    // A bare name is a device in /dev, as the system names them; "./name" is a relative path.
    if (device.find('/') == std::string_view::npos)
        given = fs::path(folders.dev) / given;
    // Absolute, but not resolved: a by-id name must stay one to follow its adapter.
    if (given.is_relative())
        given = fs::absolute(given, ec);
    const bool byId = given.parent_path() == fs::path(folders.byId);
    struct stat info {};
    if (::stat(given.c_str(), &info) == 0) {
        if (const char* what = notASerialPort(info)) {
            message = given.string() + " is " + what + ", not a serial port";
            return false;
        }
    }
    int openError = 0;
    const DeviceState state = probe(given.string(), &openError);
    if (state == DeviceState::missing && ::stat(given.c_str(), &info) != 0) {
        if (!byId) {
            message = given.string() + ": " + std::strerror(errno);
            return false;
        }
        notes.push_back("note: " + given.string() +
                        " is missing now; the link works once that adapter is plugged in");
    } else if (state == DeviceState::notCharDevice) {
        message = given.string() + " is not a character device";
        return false;
    } else if (state == DeviceState::notSerialLine) {
        message = given.string() + " is not a serial line";
        return false;
    } else if (state == DeviceState::noAccess || state == DeviceState::missing) {
        notes.push_back("note: " + given.string() + " cannot be opened now (" +
                        std::strerror(openError) + "), so it is not checked");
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
    const fs::path before = fs::read_symlink(link, ec);
    const bool replacing = !ec;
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
    if (replacing)
        message +=
            "\n" + name +
            (before == given ? " led there already" : " led to " + before.string() + " before");
    // One device serves one instrument: two names for it are most likely a slip.
    const std::string key = sameDeviceKey(given);
    for (int n = 1; n <= portCount; ++n) {
        const std::string other = "COM" + std::to_string(n);
        const fs::path otherLink = fs::path(folder) / other;
        if (other == name || !fs::is_symlink(otherLink, ec))
            continue;
        fs::path target = fs::read_symlink(otherLink, ec);
        if (ec)
            continue;
        if (target.is_relative())
            target = fs::path(folder) / target;
        if (sameDeviceKey(target) == key)
            notes.push_back("warning: " + other + " leads to the same device (" + key +
                            "); one device can serve one instrument only");
    }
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
