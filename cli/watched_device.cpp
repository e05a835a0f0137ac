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

std::string garbledLineText(const PortWatch& watch, const char* which) {
    const std::int64_t since = watch.garbledSinceMs.load();
    if (since == 0)
        return {};
    const std::int64_t clean = watch.lastCleanMs.load();
    return std::string("garbled bytes on the ") + which + " line since " + clockTimeMs(since) +
           (clean == 0 ? std::string("; no clean reply since its port was opened")
                       : "; last clean reply at " + clockTimeMs(clean));
}

bool WatchedDevice::reopen(std::string& reason) {
    const bool back = device_->reopen(reason);
    if (back) {
        down_ = false;
        // What was left of a line before the hang-up ends with it.
        lineStarted_ = false;
        lineGarbled_ = false;
        watch_.backMs.store(wallMs(std::chrono::system_clock::now()));
    }
    return back;
}

void WatchedDevice::seen(ReadResult result, const std::uint8_t* bytes, std::size_t count) {
    const std::int64_t now = wallMs(std::chrono::system_clock::now());
    if (count > 0) {
        watch_.lastByteMs.store(now);
        judgeLines(bytes, count, now);
    }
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

// Noise is told apart from replies so that a run that ends on a noisy line does not take the
// noise for the instrument's last word. A line is judged garbled at its first bad byte, so a
// stream of noise that never ends a line counts too.
void WatchedDevice::judgeLines(const std::uint8_t* bytes, std::size_t count, std::int64_t now) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        if (b == '\r' || b == '\n') {
            if (lineStarted_ && !lineGarbled_) {
                watch_.lastCleanMs.store(now);
                watch_.garbledSinceMs.store(0);
            }
            lineStarted_ = false;
            lineGarbled_ = false;
            continue;
        }
        lineStarted_ = true;
        if ((b < 0x20 || b > 0x7e) && !lineGarbled_) {
            lineGarbled_ = true;
            if (watch_.garbledSinceMs.load() == 0)
                watch_.garbledSinceMs.store(now);
        }
    }
}

}  // namespace plixa::runcli
