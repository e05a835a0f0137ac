// The Win32 serial device against a peer on a pseudo-terminal that Wine shows as COM1 (see
// scripts/wine-serial-check): a line out, the reply back, a second open refused, the hang-up
// noticed; then the same port reopened once the peer is back and a second line tried. Prints
// what it saw; exit 0 when the first part all happened.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/serial/serial_open.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string escaped(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        char part[8];
        if (c == '\r' || c == '\n' || c < 0x20 || c > 0x7e) {
            std::snprintf(part, sizeof part, "\\x%02x", c);
        } else {
            part[0] = static_cast<char>(c);
            part[1] = '\0';
        }
        out += part;
    }
    return out;
}

// Sends the line and collects the reply up to the prompt; empty when none came in 10 s.
std::string exchange(plixa::SerialDevice& port, const std::string& line) {
    if (!port.write(reinterpret_cast<const std::uint8_t*>(line.data()), line.size())) {
        return {};
    }
    std::string reply;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until && (reply.empty() || reply.back() != '>')) {
        std::uint8_t buffer[64];
        std::size_t count = 0;
        if (port.read(buffer, sizeof buffer, count) == plixa::ReadResult::byte) {
            reply.append(reinterpret_cast<const char*>(buffer), count);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return reply;
}

}  // namespace

int main() {
    std::string reason;
    std::unique_ptr<plixa::SerialDevice> port = plixa::openSerialDevice("COM1", 9600, reason);
    if (!port) {
        std::printf("open COM1 failed: %s\n", reason.c_str());
        return 1;
    }
    std::printf("opened COM1\n");
    std::string busy;
    const bool second = plixa::openSerialDevice("COM1", 9600, busy) != nullptr;
    std::printf("second open: %s\n", second ? "opened (wrong)" : busy.c_str());
    std::string missing;
    plixa::openSerialDevice("COM42", 9600, missing);
    std::printf("COM42: %s\n", missing.c_str());

    const std::string first = exchange(*port, "V1000\r");
    std::printf("reply 1: %s\n", escaped(first).c_str());
    std::fflush(stdout);

    // The peer hangs up after its reply: a read (or a write) must say so.
    bool hungUp = false;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!hungUp && Clock::now() < until) {
        std::uint8_t byte = 0;
        hungUp = port->readByte(byte) == plixa::ReadResult::hungUp;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("hang-up seen: %s\n", hungUp ? "yes" : "no");
    std::fflush(stdout);
    port->closeDead();

    bool back = false;
    const auto reopenUntil = Clock::now() + std::chrono::seconds(20);
    while (hungUp && !back && Clock::now() < reopenUntil) {
        back = port->reopen(reason);
        if (!back) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    std::printf("reopened: %s\n", back ? "yes" : reason.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string again = back ? exchange(*port, "V2000\r") : std::string();
    std::printf("reply 2: %s\n", escaped(again).c_str());
    // Wine 8 does not yet bring a reopened COM1 back to the peer's new pty (see the README):
    // that part is reported, not required.
    const bool ok = !second && !first.empty() && hungUp;
    std::printf("line after the reopen: %s\n", !again.empty() ? "through" : "not through");
    std::printf("%s\n", ok ? "serial check passed" : "serial check FAILED");
    return ok ? 0 : 1;
}
