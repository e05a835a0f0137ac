#pragma once
// What makes a serial device this device and not another one with the same name: for a USB
// adapter its vendor, product and serial number as the system reports them. A pseudo-terminal
// or a built-in UART has none. A Win32 layer fills the same record from its own device data.

#include <string>

namespace plixa {

struct DeviceIdentity {
    std::string vendorId;   // "0403", as the system writes it
    std::string productId;  // "6001"
    std::string serial;     // empty when the adapter has none
    std::string manufacturer;
    std::string product;
    std::string byIdPath;  // the /dev/serial/by-id link that leads to it, if any

    // Vendor and product are known: the device can be told from others.
    bool known() const { return !vendorId.empty() && !productId.empty(); }
    // The same adapter: everything the device itself reports. The by-id link is left out, as
    // it may appear a little after the device.
    bool sameDevice(const DeviceIdentity& other) const {
        return vendorId == other.vendorId && productId == other.productId &&
               serial == other.serial && manufacturer == other.manufacturer &&
               product == other.product;
    }
};

// The identity of the device that `devicePath` leads to (links followed); empty fields where
// the system knows nothing.
DeviceIdentity deviceIdentity(const std::string& devicePath);

// The same with the system's folders named: `sysRoot` stands for /sys and `byIdFolder` for
// /dev/serial/by-id.
DeviceIdentity deviceIdentity(const std::string& devicePath, const std::string& sysRoot,
                              const std::string& byIdFolder);

// The USB device's fields from the nearest sysfs folder at or above `deviceFolder` that has a
// vendor id, going no higher than `top`; empty when there is none (the device is not on USB).
// The by-id link is not looked for.
DeviceIdentity usbIdentityAbove(const std::string& deviceFolder, const std::string& top);

}  // namespace plixa
