#pragma once
// What makes a COM port's device this device and not another one that later takes its name:
// for a USB adapter its vendor, product and serial number as SetupAPI reports them. A virtual
// port, or a pseudo-terminal that Wine maps to a COM name, has none.

#include <string>
#include <string_view>

#include "platform/serial/device_identity.h"

namespace plixa {

// deviceIdentity(path) takes a port name here ("COM3" or "\\.\COM3"), found among the present
// serial ports by its PortName.

// Vendor, product and serial number from a device instance id: "USB\VID_0403&PID_6001\A50285BI"
// gives all three; a serial number that Windows made up (one with '&' in it) or an interface of
// a composite device ("...&MI_00\...") gives none; the FTDI bus's "FTDIBUS\VID_0403+PID_6001+
// A50285BIA\0000" gives the ids only. False when the id names no vendor and product.
bool usbIdsFromInstanceId(std::wstring_view instanceId, DeviceIdentity& out);

}  // namespace plixa
