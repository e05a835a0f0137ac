#include <sys/stat.h>

#include "platform/serial/port_map.h"
#include "platform/serial/system_ports.h"

namespace plixa {

std::vector<std::string> systemSerialPorts() {
    std::vector<std::string> names;
    for (int number = 1; number <= 50; ++number) {
        const std::string name = "COM" + std::to_string(number);
        const std::string device = portDevicePath(name);
        struct stat info {};
        if (!device.empty() && ::stat(device.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) {
            names.push_back(name);
        }
    }
    return names;
}

}  // namespace plixa
