#include "comm/traffic_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/file_io.h"
#include "platform/local_time.h"

namespace plixa {

namespace {

const char* instrumentName(TrafficInstrument instrument) {
    return instrument == TrafficInstrument::pump ? "pump" : "valve";
}

const char* directionName(TrafficDirection direction) {
    switch (direction) {
        case TrafficDirection::write:
            return "write";
        case TrafficDirection::read:
            return "read";
        case TrafficDirection::dropped:
            return "drop";
        case TrafficDirection::note:
            return "note";
    }
    return "?";
}

// "2026-12-22 04:52:29.123", local time.
std::string timestamp(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    const auto sinceEpoch = at.time_since_epoch();
    const std::time_t seconds =
        static_cast<std::time_t>(duration_cast<std::chrono::seconds>(sinceEpoch).count());
    const auto ms = static_cast<int>(duration_cast<milliseconds>(sinceEpoch).count() % 1000);
    const std::tm local = localTime(seconds);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + length, sizeof text - length, ".%03d", ms < 0 ? ms + 1000 : ms);
    return text;
}

}  // namespace

// Keeps an entry on one line and unambiguous: since the backslash itself is doubled, a real CR
// gives \r while a backslash followed by an r gives \\r. Byte 0x1b becomes \x1b.
std::string escapeTraffic(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

TrafficLog::~TrafficLog() {
    close();
}

bool TrafficLog::open(const std::string& path, std::string& error, std::uint64_t limitBytes) {
    close();
    if (path == "-") {
        file_ = stderr;
        ownsFile_ = false;
        written_ = -1;
    } else {
        AppendedFile opened;
        std::string why;
        if (!openAppendFile(path, AppendTarget::fileOrTerminal, opened, why)) {
            error = path + ": " + why;
            return false;
        }
        file_ = opened.file;
        ownsFile_ = true;
        rotatedPath_ = opened.path;
        written_ = opened.size;
    }
    limit_ = limitBytes;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ring_.assign(bufferEntries, Entry{});
        head_ = 0;
        count_ = 0;
        droppedPending_ = 0;
        closing_ = false;
    }
    droppedTotal_.store(0);
    writer_ = std::thread([this] { writerLoop(); });
    open_.store(true);
    return true;
}

void TrafficLog::record(TrafficInstrument instrument, TrafficDirection direction,
                        const std::uint8_t* bytes, std::size_t size) {
    if (!isOpen()) {
        return;
    }
    const auto at = std::chrono::system_clock::now();
    bool added = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // close may have started since the first check; such an entry is left out and not counted
        // as dropped.
        if (closing_ || ring_.empty()) {
            return;
        }
        std::size_t done = 0;
        // Long input is split into parts of at most entryBytes, all with the same time; the
        // do-while lets empty input still make one entry.
        do {
            const std::size_t part = std::min(size - done, entryBytes);
            if (count_ == ring_.size()) {
                ++droppedPending_;
                droppedTotal_.fetch_add(1);
            } else {
                Entry& entry = ring_[(head_ + count_) % ring_.size()];
                entry.at = at;
                entry.instrument = instrument;
                entry.direction = direction;
                entry.size = static_cast<std::uint16_t>(part);
                // Example: if three parts found the ring full, the next one stored carries 3, and
                // the writer puts the note about them before it. The field has 32 bits, hence the
                // cap.
                entry.droppedBefore = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(droppedPending_, UINT32_MAX));
                droppedPending_ = 0;
                if (part > 0) {
                    std::memcpy(entry.bytes.data(), bytes + done, part);
                }
                ++count_;
                added = true;
            }
            done += part;
        } while (done < size);
    }
    if (added) {
        wake_.notify_one();
    }
}

void TrafficLog::record(TrafficInstrument instrument, TrafficDirection direction,
                        std::string_view text) {
    record(instrument, direction, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void TrafficLog::close() {
    if (!writer_.joinable()) {
        return;
    }
    open_.store(false);
    {
        std::lock_guard<std::mutex> guard(lock_);
        closing_ = true;
    }
    wake_.notify_one();
    writer_.join();
    if (ownsFile_ && file_ != nullptr)
        std::fclose(file_);
    file_ = nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    ring_.clear();
    ring_.shrink_to_fit();
}

void TrafficLog::writerLoop() {
    Entry entry{};
    for (;;) {
        bool have = false;
        std::uint64_t droppedAtEnd = 0;
        {
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait(guard, [this] { return count_ > 0 || closing_; });
            // Tested ahead of closing_, so that entries still waiting at a close are written out
            // before the loop ends.
            if (count_ > 0) {
                // Copied out, so that the slot can be reused while the file is written without the
                // lock.
                entry = ring_[head_];
                head_ = (head_ + 1) % ring_.size();
                --count_;
                have = true;
            } else {
                droppedAtEnd = droppedPending_;
                droppedPending_ = 0;
            }
        }
        if (!have) {
            // Closing with everything written: losses at the very end are still reported.
            if (droppedAtEnd > 0) {
                writeDropped(std::chrono::system_clock::now(), droppedAtEnd);
            }
            return;
        }
        if (entry.droppedBefore > 0) {
            writeDropped(entry.at, entry.droppedBefore);
        }
        writeEntry(entry);
    }
}

void TrafficLog::writeEntry(const Entry& entry) {
    const std::string text = escapeTraffic(
        std::string_view(reinterpret_cast<const char*>(entry.bytes.data()), entry.size));
    char head[64];
    std::snprintf(head, sizeof head, " %-5s %-5s ", instrumentName(entry.instrument),
                  directionName(entry.direction));
    writeLine(timestamp(entry.at) + head + text + "\n");
}

void TrafficLog::writeDropped(std::chrono::system_clock::time_point at, std::uint64_t count) {
    writeLine(timestamp(at) + " log   note  " + std::to_string(count) +
              " entries dropped: the log could not keep up\n");
}

// The file's error indicator stays set once a write failed, so the failure is told once.
void TrafficLog::writeLine(const std::string& line) {
    if (file_ != nullptr && written_ > 0 &&
        static_cast<std::uint64_t>(written_) + line.size() > limit_)
        rotate();
    if (file_ == nullptr)
        return;
    const bool failedBefore = std::ferror(file_) != 0;
    errno = 0;
    const std::size_t n = std::fwrite(line.data(), 1, line.size(), file_);
    if ((std::fflush(file_) != 0 || n != line.size()) && !failedBefore) {
        std::fprintf(stderr, "plixa: the traffic log cannot be written (%s); the program goes on\n",
                     std::strerror(errno != 0 ? errno : EIO));
    }
    if (written_ >= 0)
        written_ += static_cast<std::int64_t>(n);
}

// The full file becomes FILE.1 and a new one is opened in its place as the first one was; when
// either cannot be done the log ends, so that it never grows past its limit.
void TrafficLog::rotate() {
    std::fclose(file_);
    file_ = nullptr;
    const std::string older = rotatedPath_ + ".1";
    std::string why;
    AppendedFile opened;
    if (!rotateFile(rotatedPath_, older, why) ||
        !openAppendFile(rotatedPath_, AppendTarget::file, opened, why)) {
        std::fprintf(stderr, "plixa: the traffic log ends at its size limit: %s\n", why.c_str());
        return;
    }
    file_ = opened.file;
    written_ = opened.size;
    writeLine(timestamp(std::chrono::system_clock::now()) +
              " log   note  the log reached its size limit; the lines before are in " + older +
              "\n");
}

// Created on the first call; at program exit its destructor closes the log, which writes out what
// still waits.
TrafficLog& trafficLog() {
    static TrafficLog log;
    return log;
}

}  // namespace plixa
