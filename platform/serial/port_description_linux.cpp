#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/serial/device_identity.h"
#include "platform/serial/port_description.h"

namespace plixa {

namespace fs = std::filesystem;

namespace {

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The sysfs folder of a tty: by the device's own name, else by the name it was given in /dev.
fs::path ttyFolder(const std::string& path, const DeviceFolders& folders) {
    const fs::path classFolder = fs::path(folders.sys) / "class" / "tty";
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (!ec && real.parent_path() == fs::path(folders.dev) &&
        fs::exists(classFolder / real.filename(), ec))
        return classFolder / real.filename();
    const fs::path given(path);
    if (given.parent_path() == fs::path(folders.dev) &&
        fs::exists(classFolder / given.filename(), ec))
        return classFolder / given.filename();
    return {};
}

// A driver of the serial core's own bus ("port", "ctrl") says nothing; the UART's driver is on
// the device it hangs from ("serial8250", or "serial" for a slot the firmware lists).
std::string uartDriver(fs::path device) {
    std::error_code ec;
    for (int depth = 0; depth < 4 && !device.empty(); ++depth) {
        const fs::path driver = fs::canonical(device / "driver", ec);
        if (ec)
            return {};
        if (driver.parent_path().parent_path().filename() != "serial-base")
            return driver.filename().string();
        device = device.parent_path();
    }
    return {};
}

// What the serial core says of a UART of the computer's own (a ttyS slot, a ttyAMA), in words
// an operator can act on; empty for a tty it does not drive, such as a USB adapter.
std::string uartSummary(const fs::path& tty) {
    std::error_code ec;
    if (!fs::exists(tty / "type", ec))
        return {};
    const std::string type = firstLine(tty / "type");
    if (type == "0")
        return "built-in serial port slot, no UART fitted (nothing can answer on it)";
    static const char* const kinds[] = {"", "8250", "16450", "16550", "16550A"};
    std::string text = "built-in serial port (";
    for (std::size_t n = 1; n < std::size(kinds); ++n)
        if (type == std::to_string(n))
            text += std::string(kinds[n]) + " ";
    text += "UART";
    const std::string io = firstLine(tty / "port");
    const std::string memory = firstLine(tty / "iomem_base");
    if (!io.empty() && io != "0x0" && io != "0")
        text += " at I/O " + io;
    else if (!memory.empty() && memory != "0x0" && memory != "0")
        text += " at " + memory;
    return text + ")";
}

}  // namespace

std::vector<std::string> presentSerialDevices(const DeviceFolders& folders) {
    std::vector<std::string> devices;
    std::error_code ec;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(fs::path(folders.sys) / "class" / "tty", ec)) {
        std::error_code each;
        // Virtual terminals and the console have no device behind them; an 8250 slot with no
        // UART fitted says type 0.
        if (!fs::exists(entry.path() / "device", each) || firstLine(entry.path() / "type") == "0")
            continue;
        const fs::path node = fs::path(folders.dev) / entry.path().filename();
        if (fs::exists(node, each))
            devices.push_back(node.string());
    }
    std::sort(devices.begin(), devices.end());
    return devices;
}

PortDescription describeSerialDevice(const std::string& path, const DeviceFolders& folders) {
    PortDescription description;
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec)
        return description;
    description.pseudoTerminal = real.parent_path() == fs::path(folders.dev) / "pts";
    for (const fs::directory_entry& entry : fs::directory_iterator(folders.byId, ec)) {
        std::error_code each;
        if (fs::canonical(entry.path(), each) == real && !each)
            description.byIdNames.push_back(entry.path().filename().string());
    }
    std::sort(description.byIdNames.begin(), description.byIdNames.end());

    const fs::path tty = ttyFolder(path, folders);
    if (tty.empty())
        return description;
    const fs::path device = fs::canonical(tty / "device", ec);
    if (ec)
        return description;
    description.driver = uartDriver(device);
    description.friendlyName = uartSummary(tty);
    const DeviceIdentity usb =
        usbIdentityAbove(device.string(), fs::canonical(folders.sys, ec).string());
    description.usbVendorId = usb.vendorId;
    description.usbProductId = usb.productId;
    description.manufacturer = usb.manufacturer;
    description.product = usb.product;
    description.serial = usb.serial;
    return description;
}

}  // namespace plixa
