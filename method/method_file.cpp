#include "method/method_file.h"

#include <array>
#include <string>
#include <string_view>

#include "method/method_table.h"
#include "platform/file_io.h"

namespace plixa {

namespace {

constexpr std::string_view fileHeader = ";...R7 pump method file...Do not edit!...";
static_assert(fileHeader.size() == 41);
constexpr std::string_view lineEnd = "\r\n";
constexpr std::size_t maxLineChars = 180;
constexpr int fieldCount = 5;
constexpr std::size_t maxFieldChars = methodFieldBytes - 1;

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
        // A field that starts with NUL is stored empty, so it counts as empty. A cut field could
        // read as a different number, so a long one refuses the file.
        if (field.empty() || field.front() == '\0' || field.size() > maxFieldChars) {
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

// Whole file in one buffer: header + rows of at most 5 * 19 + 4 + 2 bytes.
std::string fileText(int rowCount) {
    std::string out;
    out.reserve(64 + static_cast<std::size_t>(rowCount) * 104);
    out += fileHeader;
    out += lineEnd;
    for (int r = 0; r < rowCount; ++r) {
        const MethodRow& row = methodTable[static_cast<std::size_t>(r)];
        out += textView(row.actionText);
        out += '|';
        out += textView(row.volumeText);
        out += '|';
        out += textView(row.rateText);
        out += '|';
        out += textView(row.waitText);
        out += '|';
        out += textView(row.eventText);
        out += lineEnd;
    }
    return out;
}

}  // namespace

int loadMethodFile(const std::string& path) {
    std::array<char, maxLineChars> line{};
    std::size_t lineLength = 0;
    int rowsRead = 0;
    bool refused = false;
    // Only a regular file is a method: a FIFO or a device would never end (or never open).
    bool read = readRegularFile(path, [&](std::string_view chunk) {
        for (char c : chunk) {
            if (c == '\r' || c == '\n') {
                if (takeLine(std::string_view(line.data(), lineLength), rowsRead) ==
                    LineResult::refused) {
                    refused = true;
                    return false;
                }
                lineLength = 0;
            } else if (lineLength < maxLineChars) {
                line[lineLength++] = c;
            }
        }
        return true;
    });
    // A last line without its line end is not read.
    return read && !refused ? rowsRead : 0;
}

int saveMethodFile(const std::string& path, int rowCount) {
    if (rowCount < 0 || rowCount > maxMethodRows) {
        return 0;
    }
    return replaceFile(path, fileText(rowCount)) ? 1 : 0;
}

}  // namespace plixa
