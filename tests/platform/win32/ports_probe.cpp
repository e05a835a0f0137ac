// `plixa --ports` on Windows until the program itself is built there: the port list as the
// program prints it. With --hold COMn it holds that port open while it lists them.
// scripts/wine-ports-check runs it with COM names mapped to devices in the Wine registry.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/port_tools.h"
#include "platform/serial/serial_open.h"

int main(int argc, char** argv) {
    std::unique_ptr<plixa::SerialDevice> held;
    if (argc == 3 && std::strcmp(argv[1], "--hold") == 0) {
        std::string reason;
        held = plixa::openSerialDevice(argv[2], 9600, reason);
        if (!held) {
            std::fprintf(stderr, "ports_probe: %s\n", reason.c_str());
            return 1;
        }
    }
    std::fputs(plixa::formatPorts(plixa::overviewPorts()).c_str(), stdout);
    return 0;
}
