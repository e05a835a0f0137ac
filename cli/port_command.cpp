#include "cli/port_command.h"

#include <cstdio>
#include <vector>

#include "app/port_tools.h"
#include "platform/serial/port_survey.h"

namespace plixa {

int plixaBadUsage(const std::string& why) {
    return finishParse(plixaCommand(), {ParseOutcome::refused, why}, stdout, stderr,
                       plixaUsageError);
}

int runPortTool(const PlixaOptions& options) {
    if (options.ports) {
        std::fputs(formatPorts(overviewPorts()).c_str(), stdout);
        return 0;
    }
    if (const char* why = noPortMapReason())
        return plixaBadUsage(why);
    const std::string& name = options.mapPort.empty() ? options.unmapPort : options.mapPort;
    if (!isPortName(name))
        return plixaBadUsage("'" + name + "' is not a port name (COM1 to COM50)");
    std::string message;
    std::vector<std::string> notes;
    const bool done = options.mapPort.empty() ? unmapPort(name, message)
                                              : mapPort(name, options.mapDevice, message, notes);
    std::fprintf(done ? stdout : stderr, "%s%s\n", done ? "" : "plixa: ", message.c_str());
    for (const std::string& note : notes)
        std::fprintf(stderr, "plixa: %s\n", note.c_str());
    return done ? 0 : 1;
}

}  // namespace plixa
