// The Win32 serial device against a peer on a pseudo-terminal that Wine shows as COM1 (see
// scripts/wine-serial-check, which drives the peer by the lines printed here): a line out and
// the reply back, a second open refused, a write into a full line refused, then two hang-ups:
// after the first the peer maps COM1 anew to its new pty and a line must reach it; after the
// second another pty takes the freed name without a new mapping and must not be opened. Then
// COM1 is given a USB adapter's identity in Wine's device tree: after a hang-up the same
// adapter is taken back, another one (another serial number) is not, even on a new mapping.
// Exit 0 when all of it happened.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include <setupapi.h>

#include "platform/win32/win32_serial_device.h"

namespace {

using Clock = std::chrono::steady_clock;
using plixa::Win32SerialDevice;

std::string escaped(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        char part[8];
        if (c < 0x20 || c > 0x7e) {
            std::snprintf(part, sizeof part, "\\x%02x", c);
        } else {
            part[0] = static_cast<char>(c);
            part[1] = '\0';
        }
        out += part;
    }
    return out;
}

void say(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// Sends the line and collects the reply up to the prompt; empty when none came in 20 s.
std::string exchange(Win32SerialDevice& port, const std::string& line) {
    if (!port.write(reinterpret_cast<const std::uint8_t*>(line.data()), line.size())) {
        return {};
    }
    std::string reply;
    const auto until = Clock::now() + std::chrono::seconds(20);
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

// A USB adapter's port registered as COM1 in Wine's device tree, as its driver would.
class RegisteredAdapter {
  public:
    explicit RegisteredAdapter(const wchar_t* instanceId) {
        static const GUID portsClass = {
            0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
        set_ = ::SetupDiCreateDeviceInfoList(&portsClass, nullptr);
        data_.cbSize = sizeof data_;
        if (set_ == INVALID_HANDLE_VALUE ||
            !::SetupDiCreateDeviceInfoW(set_, instanceId, &portsClass, nullptr, nullptr, 0,
                                        &data_) ||
            !::SetupDiRegisterDeviceInfo(set_, &data_, 0, nullptr, nullptr, nullptr)) {
            return;
        }
        HKEY key = ::SetupDiCreateDevRegKeyW(set_, &data_, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr,
                                             nullptr);
        if (key != INVALID_HANDLE_VALUE) {
            static const wchar_t name[] = L"COM1";
            registered_ =
                ::RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                                 sizeof name) == ERROR_SUCCESS;
            ::RegCloseKey(key);
        }
    }
    ~RegisteredAdapter() {
        if (set_ != INVALID_HANDLE_VALUE) {
            ::SetupDiRemoveDevice(set_, &data_);
            ::SetupDiDestroyDeviceInfoList(set_);
        }
    }
    RegisteredAdapter(const RegisteredAdapter&) = delete;
    RegisteredAdapter& operator=(const RegisteredAdapter&) = delete;
    bool registered() const { return registered_; }

  private:
    HDEVINFO set_ = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA data_{};
    bool registered_ = false;
};

bool awaitHangUp(Win32SerialDevice& port) {
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
        std::uint8_t byte = 0;
        if (port.readByte(byte) == plixa::ReadResult::hungUp) {
            port.closeDead();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Reopens as the worker does, until the port is back or known to be another device; the first
// refusal is printed as `waiting` (the peer waits for it before it maps the port anew).
bool reopenLoop(Win32SerialDevice& port, const char* waiting, std::string& reason) {
    bool said = false;
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
        if (port.reopen(reason)) {
            return true;
        }
        if (port.cameBackAsOtherDevice()) {
            return false;
        }
        if (!said) {
            say(std::string(waiting) + ": " + reason);
            said = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

int main() {
    std::string reason;
    std::unique_ptr<Win32SerialDevice> port = Win32SerialDevice::open("COM1", 9600, reason);
    if (!port) {
        say("open COM1 failed: " + reason);
        return 1;
    }
    say("opened COM1, mapped to " + port->mappedTo() + ", identity " +
        (port->identity().known() ? port->identity().vendorId + ":" + port->identity().productId
                                  : std::string("none")));
    std::string busy;
    const bool second = Win32SerialDevice::open("COM1", 9600, busy) != nullptr;
    say("second open: " + (second ? std::string("opened (wrong)") : busy));
    std::string missing;
    const bool com42 = Win32SerialDevice::open("COM42", 9600, missing) != nullptr;
    say("COM42: " + (com42 ? std::string("opened (wrong)") : missing));

    const std::string first = exchange(*port, "V1000\r");
    say("reply 1: " + escaped(first));

    const bool hungUp = awaitHangUp(*port);
    say(std::string("hang-up 1 seen: ") + (hungUp ? "yes" : "no"));
    const bool back = hungUp && reopenLoop(*port, "reopen while gone", reason);
    say("reopened: " + (back ? "yes, mapped to " + port->mappedTo() : reason));
    const std::string again = back ? exchange(*port, "V2000\r") : std::string();
    say("reply 2: " + escaped(again));

    // The peer reads nothing now: the line fills up and the write must give up, as failed.
    const std::vector<std::uint8_t> block(64 * 1024, 'a');
    const bool full = back && port->write(block.data(), block.size());
    say(std::string("full write: ") + (full ? "sent (wrong)" : "refused"));

    const bool hungUp2 = back && awaitHangUp(*port);
    say(std::string("hang-up 2 seen: ") + (hungUp2 ? "yes" : "no"));
    const bool wrong = hungUp2 && reopenLoop(*port, "reopen 2 while gone", reason);
    const bool refused = hungUp2 && !wrong && port->cameBackAsOtherDevice();
    say("reopen 2: " + (wrong ? std::string("opened (wrong)") : reason));

    // The same port as a USB adapter: identity from the device tree. The peer says when COM1
    // leads to its next pty.
    port.reset();
    char go[16];
    const bool peerReady = std::fgets(go, sizeof go, stdin) != nullptr;
    auto adapter = std::make_unique<RegisteredAdapter>(L"USB\\VID_0403&PID_6001\\PLIXA01");
    say(std::string("adapter registered: ") + (adapter->registered() ? "yes" : "no"));
    std::unique_ptr<Win32SerialDevice> usb;
    const auto openUntil = Clock::now() + std::chrono::seconds(20);
    while (!usb && Clock::now() < openUntil) {
        usb = Win32SerialDevice::open("COM1", 9600, reason);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bool usbOpened = peerReady && usb && usb->identity().serial == "PLIXA01";
    say("adapter opened: " + (usb ? usb->identity().vendorId + ":" + usb->identity().productId +
                                        " " + usb->identity().serial
                                  : reason));
    const std::string third = usbOpened ? exchange(*usb, "V3000\r") : std::string();
    say("reply 3: " + escaped(third));
    const bool hungUp3 = usbOpened && awaitHangUp(*usb);
    say(std::string("hang-up 3 seen: ") + (hungUp3 ? "yes" : "no"));
    const bool sameBack = hungUp3 && reopenLoop(*usb, "reopen 3 while gone", reason);
    say("same adapter: " + (sameBack ? std::string("reopened") : reason));
    const std::string fourth = sameBack ? exchange(*usb, "V4000\r") : std::string();
    say("reply 4: " + escaped(fourth));
    const bool hungUp4 = sameBack && awaitHangUp(*usb);
    adapter.reset();
    adapter = std::make_unique<RegisteredAdapter>(L"USB\\VID_0403&PID_6001\\PLIXA02");
    say(std::string("hang-up 4 seen, another adapter registered: ") +
        (hungUp4 && adapter->registered() ? "yes" : "no"));
    const bool otherBack = hungUp4 && reopenLoop(*usb, "reopen 4 while gone", reason);
    const bool otherRefused = hungUp4 && !otherBack && usb->cameBackAsOtherDevice();
    say("other adapter: " + (otherBack ? std::string("opened (wrong)") : reason));

    const bool ok = !second && busy.find("held by another program") != std::string::npos &&
                    !com42 && missing.starts_with("COM42: ") && !first.empty() && hungUp && back &&
                    !again.empty() && !full && refused && usbOpened && !third.empty() && sameBack &&
                    !fourth.empty() && otherRefused;
    say(ok ? "serial check passed" : "serial check FAILED");
    return ok ? 0 : 1;
}
