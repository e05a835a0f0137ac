#include "cli/watched_device.h"

#include "cli/run_report.h"

namespace plixa::runcli {

std::int64_t wallMs(std::chrono::system_clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

std::string clockTimeMs(std::int64_t ms) {
    return clockTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)), false);
}

ReadResult WatchedDevice::readByte(std::uint8_t& out) {
    const ReadResult result = device_->readByte(out);
    seen(result, &out, result == ReadResult::byte ? 1 : 0);
    return result;
}

ReadResult WatchedDevice::read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count) {
    const ReadResult result = device_->read(buffer, capacity, count);
    seen(result, buffer, count);
    return result;
}

bool WatchedDevice::reopen(std::string& reason) {
    const bool back = device_->reopen(reason);
    if (back) {
        down_ = false;
        watch_.backMs.store(wallMs(std::chrono::system_clock::now()));
    }
    return back;
}

void WatchedDevice::seen(ReadResult result, const std::uint8_t* bytes, std::size_t count) {
    const std::int64_t now = wallMs(std::chrono::system_clock::now());
    if (count > 0)
        watch_.lastByteMs.store(now);
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] == '~')
            watch_.startMarkers.fetch_add(1);
        else if (bytes[i] == '|')
            watch_.endMarkers.fetch_add(1);
    }
    if (result == ReadResult::hungUp && !down_) {
        down_ = true;
        watch_.hungUpMs.store(now);
    }
}

}  // namespace plixa::runcli
