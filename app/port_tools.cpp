#include "app/port_tools.h"

namespace plixa {

namespace {

const char* stateText(DeviceState state) {
    switch (state) {
        case DeviceState::missing:
            return "missing";
        case DeviceState::notCharDevice:
            return "not a character device";
        case DeviceState::notSerialLine:
            return "not a serial line";
        case DeviceState::noAccess:
            return "no access";
        case DeviceState::inUse:
            return "in use";
        case DeviceState::free:
            return "free";
    }
    return "";
}

// "COM3-COM16, COM18": runs of consecutive names shortened.
std::string nameRanges(const PortsOverview& overview, const std::vector<std::size_t>& indexes) {
    std::string text;
    for (std::size_t i = 0; i < indexes.size();) {
        std::size_t j = i;
        while (j + 1 < indexes.size() && indexes[j + 1] == indexes[j] + 1)
            ++j;
        text += (text.empty() ? "" : ", ") + overview.ports[indexes[i]].name;
        if (j > i)
            text += "-" + overview.ports[indexes[j]].name;
        i = j + 1;
    }
    return text;
}

std::string describeLine(const PortDescription& d) {
    std::string line;
    if (!d.usbVendorId.empty()) {
        line = "USB " + d.usbVendorId + ":" + d.usbProductId;
        for (const std::string* text : {&d.manufacturer, &d.product})
            if (!text->empty())
                line += " " + *text;
        if (!d.serial.empty())
            line += ", serial " + d.serial;
    } else if (d.pseudoTerminal) {
        line = "pseudo-terminal";
    }
    if (!d.driver.empty())
        line += (line.empty() ? "driver " : ", driver ") + d.driver;
    if (!d.friendlyName.empty())
        line = d.friendlyName + (line.empty() ? "" : ", " + line);
    return line;
}

// The names are the system's own: each is its device, and there are no links.
std::string formatSystemPorts(const PortsOverview& overview) {
    std::string text;
    for (const DeviceReport& device : overview.devices) {
        text += device.path + "  " + stateText(device.state) + "\n";
        if (const std::string about = describeLine(device.description); !about.empty())
            text += "    " + about + "\n";
    }
    if (!overview.noDevice.empty())
        text += "no device: " + nameRanges(overview, overview.noDevice) + "\n";
    return text;
}

}  // namespace

std::string formatPorts(const PortsOverview& overview) {
    if (!overview.portMap)
        return formatSystemPorts(overview);
    std::string text =
        "port-map folder: " + (overview.folder.empty() ? "none" : overview.folder) + "\n";
    for (const DeviceReport& device : overview.devices) {
        std::string line = device.path + "  " + stateText(device.state) + "  ";
        if (device.ports.empty()) {
            line += "no COM name reaches it (plixa --map-port COMn " + device.path + ")";
        } else {
            line += "reached by";
            const char* separator = " ";
            for (std::size_t index : device.ports) {
                const PortReport& port = overview.ports[index];
                line += separator + port.name;
                line += port.fromLink ? " (link " + port.device + ")" : " (table)";
                separator = ", ";
            }
        }
        text += line + "\n";
        if (const std::string about = describeLine(device.description); !about.empty())
            text += "    " + about + "\n";
        for (const std::string& name : device.description.byIdNames)
            text += "    by-id: " + name + "\n";
    }
    for (std::size_t index : overview.missingLinks) {
        const PortReport& port = overview.ports[index];
        text += port.name + " -> " + port.device + "  missing\n";
    }
    if (!overview.noDevice.empty())
        text += "no device: " + nameRanges(overview, overview.noDevice) + "\n";
    return text;
}

}  // namespace plixa
