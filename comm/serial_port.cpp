/*
 * Opens, probes, writes and closes the instruments' serial ports, using the system's devices or an
 * installed provider that takes their place for opening and probing. openPort hands out a raw
 * handle that the caller owns. Once the handle sits in a slot of instrumentState, the slot's io
 * lock guards its use, and closePort empties the slot before it deletes the device. Bytes written
 * to a slot's port are also recorded in the traffic log.
 */
#include "comm/serial_port.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "app/instrument_state.h"
#include "comm/traffic_log.h"
#include "platform/serial/open_advice.h"
#include "platform/serial/serial_open.h"

namespace plixa {

namespace {

// Example: index 8 gives "COM9", and index 9 gives n = 10 and so "COM10". The arrays start
// zero-filled, which is how nameOf finds the end of a name.
constexpr std::array<std::array<char, 16>, portCount> makePortNames() {
    std::array<std::array<char, 16>, portCount> names{};
    for (int i = 0; i < portCount; ++i) {
        auto& name = names[static_cast<std::size_t>(i)];
        int n = i + 1;
        std::size_t at = 0;
        name[at++] = 'C';
        name[at++] = 'O';
        name[at++] = 'M';
        if (n >= 10) {
            name[at++] = static_cast<char>('0' + n / 10);
        }
        name[at++] = static_cast<char>('0' + n % 10);
    }
    return names;
}

// No range check here: the caller must have passed the index through validPortIndex. The view
// points into the table, so it stays valid.
std::string_view nameOf(int portIndex) {
    const auto& name = portNames[static_cast<std::size_t>(portIndex)];
    return std::string_view(name.data(), strnlen(name.data(), name.size()));
}

bool validPortIndex(int portIndex) {
    return portIndex >= 0 && portIndex < portCount;
}

std::mutex providerLock;
SerialDeviceProvider* provider = nullptr;  // under providerLock

// The lock is held through the whole open, so installSerialDeviceProvider waits until a running
// call is over. An installed provider is not given the baud rate.
std::unique_ptr<SerialDevice> openDevice(std::string_view name, std::int32_t baud,
                                         std::string& reason) {
    std::lock_guard<std::mutex> guard(providerLock);
    return provider != nullptr ? provider->open(name, reason)
                               : openSerialDevice(name, baud, reason);
}

bool deviceAvailable(std::string_view name) {
    std::lock_guard<std::mutex> guard(providerLock);
    return provider != nullptr ? provider->available(name) : serialDeviceAvailable(name);
}

// Looks without the io lock, so the answer can be out of date at once; writePortByte checks again
// under the lock. A null handle would match a closed slot and must be ruled out first.
PortSlot* slotHolding(PortHandle handle) {
    for (PortSlot* slot : {&instrumentState.pumpPort, &instrumentState.valvePort}) {
        if (slot->get() == handle) {
            return slot;
        }
    }
    return nullptr;
}

}  // namespace

const std::array<std::array<char, 16>, portCount> portNames = makePortNames();

const std::array<std::int32_t, baudRateCount> baudRates{110,   300,   600,    1200,   2400,
                                                        4800,  9600,  14400,  19200,  38400,
                                                        56000, 57600, 115200, 128000, 256000};

PortHandle openPort(int portIndex, int baudIndex) {
    std::string reason;
    return openPort(portIndex, baudIndex, reason);
}

PortHandle openPort(int portIndex, int baudIndex, std::string& reason) {
    if (!validPortIndex(portIndex) || baudIndex < 0 || baudIndex >= baudRateCount) {
        reason = "no such port or baud rate";
        return nullptr;
    }
    // release() passes ownership to the caller, who gives the handle to closePort in the end; a
    // null device stays null.
    return openDevice(nameOf(portIndex), baudRates[static_cast<std::size_t>(baudIndex)], reason)
        .release();
}

int probePort(int portIndex) {
    const InstrumentConfig& config = instrumentState.config;
    // A port this program holds would refuse a second exclusive open, yet it is usable.
    if ((portIndex == config.pumpPortIndex.load() && instrumentState.pumpPort.isOpen()) ||
        (portIndex == config.valvePortIndex.load() && instrumentState.valvePort.isOpen())) {
        return 1;
    }
    if (!validPortIndex(portIndex)) {
        return 0;
    }
    return deviceAvailable(nameOf(portIndex)) ? 1 : 0;
}

PortHandle closePort(PortHandle handle) {
    if (handle == nullptr) {
        return nullptr;
    }
    // The worker uses a slot's port only under its io lock and re-reads the handle there, so
    // once the handle is out of every slot no read or write can still be running on it.
    for (PortSlot* slot : {&instrumentState.pumpPort, &instrumentState.valvePort}) {
        std::lock_guard<std::mutex> guard(slot->io);
        // Set anew for each slot, because a failed exchange overwrites it with what the slot
        // holds. A slot that holds another port is left as it is.
        PortHandle expected = handle;
        slot->handle.compare_exchange_strong(expected, nullptr);
    }
    delete handle;
    return nullptr;
}

void writePortByte(PortHandle handle, std::uint8_t byte) {
    if (handle == nullptr) {
        return;
    }
    if (PortSlot* slot = slotHolding(handle)) {
        std::lock_guard<std::mutex> guard(slot->io);
        // The port may have been closed and deleted between the lookup and the lock; then the byte
        // is dropped and not logged.
        if (slot->get() == handle) {
            handle->write(&byte, 1);
            trafficLog().record(slot == &instrumentState.pumpPort ? TrafficInstrument::pump
                                                                  : TrafficInstrument::valve,
                                TrafficDirection::write, &byte, 1);
        }
        return;
    }
    handle->write(&byte, 1);
}

void installSerialDeviceProvider(SerialDeviceProvider* next) {
    std::lock_guard<std::mutex> guard(providerLock);
    provider = next;
}

ReadResult readPortByte(PortHandle handle, std::uint8_t& out) {
    if (handle == nullptr) {
        return ReadResult::none;
    }
    return handle->readByte(out);
}

std::string openFailureText(std::string_view failure, std::string_view reason) {
    std::string text = withOpenAdvice(failure, reason);
    // The reason is added in parentheses only when the advice is something other than the reason
    // itself, so that it is not said twice.
    if (!reason.empty() && openAdvice(reason) != reason) {
        text += " (";
        text += reason;
        text += ')';
    }
    return text;
}

void recordOpenFailure(const PortSlot& slot, std::string_view failure, std::string_view reason) {
    std::string note = openFailureText(failure, reason);
    // The log would otherwise write the line break as a backslash and an n.
    std::replace(note.begin(), note.end(), '\n', ' ');
    trafficLog().record(
        &slot == &instrumentState.pumpPort ? TrafficInstrument::pump : TrafficInstrument::valve,
        TrafficDirection::note, note);
}

}  // namespace plixa
