#include <algorithm>
#include <filesystem>
#include <fstream>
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
    description.driver = fs::read_symlink(device / "driver", ec).filename().string();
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
