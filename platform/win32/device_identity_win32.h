#pragma once
// What makes a COM port's device this device and not another one that later takes its name:
// for a USB adapter its vendor, product and serial number as SetupAPI reports them. A virtual
// port, or a pseudo-terminal that Wine maps to a COM name, has none.

#include <string>
#include <string_view>

namespace plixa {

// The same record the POSIX side fills from sysfs.
struct DeviceIdentity {
    std::string vendorId;   // "0403", as the system writes it
    std::string productId;  // "6001"
    std::string serial;     // empty when the adapter has none
    std::string manufacturer;
    std::string product;
    std::string byIdPath;  // a /dev/serial/by-id name on Linux; the device instance id here

    // Vendor and product are known: the device can be told from others.
    bool known() const { return !vendorId.empty() && !productId.empty(); }
    // The same adapter: everything the device itself reports. The last field is left out.
    bool sameDevice(const DeviceIdentity& other) const {
        return vendorId == other.vendorId && productId == other.productId &&
               serial == other.serial && manufacturer == other.manufacturer &&
               product == other.product;
    }
};

// The identity of the device behind a port ("COM3" or "\\.\COM3"), found among the present
// serial ports by its PortName; empty fields where the system knows nothing.
DeviceIdentity deviceIdentity(const std::string& devicePath);

// Vendor, product and serial number from a device instance id: "USB\VID_0403&PID_6001\A50285BI"
// gives all three; a serial number that Windows made up (one with '&' in it) or an interface of
// a composite device ("...&MI_00\...") gives none; the FTDI bus's "FTDIBUS\VID_0403+PID_6001+
// A50285BIA\0000" gives the ids only. False when the id names no vendor and product.
bool usbIdsFromInstanceId(std::wstring_view instanceId, DeviceIdentity& out);

}  // namespace plixa
