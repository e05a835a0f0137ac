#include "method/method_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "method/method_table.h"

namespace plixa {

namespace {

constexpr std::string_view fileHeader = ";...R7 pump method file...Do not edit!...";
static_assert(fileHeader.size() == 41);
constexpr std::string_view lineEnd = "\r\n";
constexpr std::size_t maxLineChars = 180;
constexpr int fieldCount = 5;
constexpr std::size_t maxFieldChars = methodFieldBytes - 1;

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, so that a failing close can be told apart.
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

enum class LineResult { taken, skipped, refused };

// One complete row line (or comment) into the next table row.
LineResult takeLine(std::string_view line, int& rowsRead) {
    if (line.empty() || line.front() == ';') {
        return LineResult::skipped;
    }
    std::array<std::string_view, fieldCount> fields{};
    std::size_t start = 0;
    for (int f = 0; f < fieldCount && start <= line.size(); ++f) {
        std::size_t bar = line.find('|', start);
        std::size_t end = bar == std::string_view::npos ? line.size() : bar;
        fields[f] = line.substr(start, end - start);
        // Past the line's end the remaining fields stay empty.
        start = bar == std::string_view::npos ? line.size() + 1 : bar + 1;
    }
    for (std::string_view field : fields) {
        // A cut field could read as a different number, so a long one refuses the file.
        if (field.empty() || field.size() > maxFieldChars) {
            return LineResult::refused;
        }
    }
    if (rowsRead >= maxMethodRows) {
        return LineResult::refused;
    }
    MethodRow& row = methodTable[rowsRead];
    setText(row.actionText, fields[0]);
    setText(row.volumeText, fields[1]);
    setText(row.rateText, fields[2]);
    setText(row.waitText, fields[3]);
    setText(row.eventText, fields[4]);
    ++rowsRead;
    return LineResult::taken;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool writeRows(int fd, int rowCount) {
    // Whole file in one buffer: header + rows of at most 5 * 19 + 4 + 2 bytes.
    std::array<char, 64 + maxMethodRows * 104> buffer{};
    std::size_t used = 0;
    auto put = [&](std::string_view s) {
        std::memcpy(buffer.data() + used, s.data(), s.size());
        used += s.size();
    };
    put(fileHeader);
    put(lineEnd);
    for (int r = 0; r < rowCount; ++r) {
        const MethodRow& row = methodTable[r];
        put(textView(row.actionText));
        put("|");
        put(textView(row.volumeText));
        put("|");
        put(textView(row.rateText));
        put("|");
        put(textView(row.waitText));
        put("|");
        put(textView(row.eventText));
        put(lineEnd);
    }
    return writeAll(fd, std::string_view(buffer.data(), used));
}

// A name beside the target that no other save of this process uses at the same time.
std::string tempPathFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    std::array<char, 48> suffix{};
    std::snprintf(suffix.data(), suffix.size(), ".%ld-%u.tmp", static_cast<long>(::getpid()),
                  counter.fetch_add(1));
    return path + suffix.data();
}

std::string folderOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int loadMethodFile(const std::string& path) {
    // Only a regular file is a method: a FIFO or a device would never end (or never open).
    Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return 0;
    }
    std::array<char, maxLineChars> line{};
    std::size_t lineLength = 0;
    int rowsRead = 0;
    std::array<char, 4096> chunk{};
    for (;;) {
        ssize_t n = ::read(file.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            char c = chunk[static_cast<std::size_t>(i)];
            if (c == '\r' || c == '\n') {
                LineResult result = takeLine(std::string_view(line.data(), lineLength), rowsRead);
                if (result == LineResult::refused) {
                    return 0;
                }
                lineLength = 0;
            } else if (lineLength < maxLineChars) {
                line[lineLength++] = c;
            }
        }
    }
    // A last line without its line end is not read.
    return rowsRead;
}

int saveMethodFile(const std::string& path, int rowCount) {
    if (rowCount < 0 || rowCount > maxMethodRows || path.empty()) {
        return 0;
    }
    // Keep an existing file's permissions; a new one gets the usual 0666 less the umask.
    struct stat old {};
    bool replacing = ::stat(path.c_str(), &old) == 0;

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = tempPathFor(path);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return 0;
        }
    }
    if (fd < 0) {
        return 0;
    }
    Fd file(fd);
    bool ok = writeRows(file.get(), rowCount);
    if (ok && replacing) {
        ok = ::fchmod(file.get(), old.st_mode & 07777) == 0;
    }
    ok = ok && ::fsync(file.get()) == 0;
    ok = file.close() && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return 0;
    }
    // Makes the new name itself durable; the file is in place whatever this says.
    Fd folder(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) {
        ::fsync(folder.get());
    }
    return 1;
}

}  // namespace plixa
