#pragma once
// The traffic log: everything the program writes to and reads from the instruments, one line per
// write or read, with a millisecond timestamp, the instrument and the direction, the bytes shown
// as text with control characters escaped. Off until opened.
//
// record() only copies into a bounded buffer under a short lock; a writer thread of its own
// writes the file, so a slow disk never holds the worker up. When the buffer is full, entries
// are dropped and counted, and the log says how many were lost where they were lost. At its size
// limit the file becomes FILE.1 (an older FILE.1 goes) and a new FILE begins with a note.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace plixa {

enum class TrafficInstrument { pump, valve };
enum class TrafficDirection {
    write,    // the program wrote these bytes to the instrument
    read,     // the program read these bytes from the instrument
    dropped,  // the program meant to write these bytes, and the device refused them
    note,     // what happened to the port (opened, refused and why, hung up, reopened)
};

class TrafficLog {
  public:
    static constexpr std::size_t bufferEntries = 1024;
    static constexpr std::size_t entryBytes = 256;  // longer records take several entries
    static constexpr std::uint64_t megabyte = 1024 * 1024;
    static constexpr std::uint64_t defaultLimitBytes = 100 * megabyte;

    TrafficLog() = default;
    ~TrafficLog();
    TrafficLog(const TrafficLog&) = delete;
    TrafficLog& operator=(const TrafficLog&) = delete;

    // Opens `path` for appending and starts the writer; false with the reason in `error`. "-" is
    // the standard error (never rotated), and so is a terminal; anything else must be a regular
    // file. Reopening first closes the log that is open.
    bool open(const std::string& path, std::string& error,
              std::uint64_t limitBytes = defaultLimitBytes);
    // Never blocks on the file; does nothing while the log is closed.
    void record(TrafficInstrument instrument, TrafficDirection direction, const std::uint8_t* bytes,
                std::size_t size);
    void record(TrafficInstrument instrument, TrafficDirection direction, std::string_view text);
    // Writes out what is buffered, ends the writer and closes the file.
    void close();

    bool isOpen() const { return open_.load(std::memory_order_relaxed); }
    // Entries lost since the log was opened.
    std::uint64_t droppedTotal() const { return droppedTotal_.load(); }

  private:
    struct Entry {
        std::chrono::system_clock::time_point at;
        TrafficInstrument instrument;
        TrafficDirection direction;
        std::uint16_t size;
        std::uint32_t droppedBefore;  // entries lost just before this one
        std::array<std::uint8_t, entryBytes> bytes;
    };

    void writerLoop();
    void writeEntry(const Entry& entry);
    void writeDropped(std::chrono::system_clock::time_point at, std::uint64_t count);
    void writeLine(const std::string& line);
    void rotate();

    std::atomic<bool> open_{false};
    std::atomic<std::uint64_t> droppedTotal_{0};
    // The writer's, between open and close.
    std::FILE* file_ = nullptr;  // null once a rotation failed: the log ends there
    bool ownsFile_ = false;      // false for the standard error
    std::string rotatedPath_;    // the file a rotation renames (where a link led)
    std::int64_t written_ = -1;  // bytes in the file; -1 where it is not rotated
    std::uint64_t limit_ = defaultLimitBytes;
    std::thread writer_;

    std::mutex lock_;  // guards everything below
    std::condition_variable wake_;
    std::vector<Entry> ring_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::uint64_t droppedPending_ = 0;
    bool closing_ = false;
};

// The program's one traffic log.
TrafficLog& trafficLog();

// The bytes as one line of text: printable ASCII as it is, a backslash doubled, CR, LF and tab
// as "\r", "\n", "\t", every other byte as "\xHH".
std::string escapeTraffic(std::string_view bytes);

}  // namespace plixa
