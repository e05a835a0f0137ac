#include "method/method_file.h"

#include <array>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "method/method_step.h"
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

constexpr int waitField = 3;
constexpr int eventField = 4;

using Cause = MethodFileProblem::Cause;

// One complete row line (or comment) into the next table row; the cause when it refuses the
// file, with the field it found at fault.
Cause takeLine(std::string_view line, int& rowsRead, int& badField) {
    if (line.empty() || line.front() == ';') {
        return Cause::none;
    }
    std::array<std::string_view, fieldCount> fields{};
    std::size_t start = 0;
    int found = 0;
    for (int f = 0; f < fieldCount && start <= line.size(); ++f) {
        std::size_t bar = line.find('|', start);
        std::size_t end = bar == std::string_view::npos ? line.size() : bar;
        fields[f] = line.substr(start, end - start);
        ++found;
        // Past the line's end the remaining fields stay empty.
        start = bar == std::string_view::npos ? line.size() + 1 : bar + 1;
    }
    if (found < fieldCount) {
        badField = found + 1;
        return Cause::tooFewFields;
    }
    for (int f = 0; f < fieldCount; ++f) {
        std::string_view& field = fields[static_cast<std::size_t>(f)];
        badField = f + 1;
        // A field that starts with NUL is stored empty, so it counts as empty.
        if (field.empty() || field.front() == '\0') {
            return Cause::emptyField;
        }
        if (field.size() <= maxFieldChars) {
            continue;
        }
        // The event flag is read from its first character, so its cut text means the same; a
        // cut number would be a different number, so a long one refuses the file.
        if (f != eventField) {
            return Cause::fieldTooLong;
        }
        field = field.substr(0, maxFieldChars);
    }
    badField = 0;
    if (rowsRead >= maxMethodRows) {
        return Cause::tooManyRows;
    }
    // The row would run a shorter wait than it shows.
    if (readLeadingInt(fields[waitField]) > maxStepWaitSeconds) {
        badField = waitField + 1;
        return Cause::waitTooLong;
    }
    MethodRow& row = methodTable[rowsRead];
    setText(row.actionText, fields[0]);
    setText(row.volumeText, fields[1]);
    setText(row.rateText, fields[2]);
    setText(row.waitText, fields[3]);
    setText(row.eventText, fields[4]);
    ++rowsRead;
    return Cause::none;
}

// The system's reason for a file that readRegularFile would not read.
void findWhyUnread(const std::string& path, int openError, MethodFileProblem& problem) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
        problem.cause = Cause::notFound;
    } else if (ec) {
        problem.cause = Cause::notReadable;
        problem.reason = ec.message();
    } else if (!std::filesystem::is_regular_file(status)) {
        problem.cause = Cause::notRegular;
    } else {
        problem.cause = Cause::notReadable;
        problem.reason = std::error_code(openError, std::generic_category()).message();
    }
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

int loadMethodFile(const std::string& path, MethodFileProblem* problem) {
    std::array<char, maxLineChars> line{};
    std::size_t lineLength = 0;
    int rowsRead = 0;
    int lineNumber = 1;
    bool afterCr = false;
    MethodFileProblem found;
    errno = 0;
    // Only a regular file is a method: a FIFO or a device would never end (or never open).
    const bool read = readRegularFile(path, [&](std::string_view chunk) {
        for (char c : chunk) {
            if (c == '\r' || c == '\n') {
                int field = 0;
                const Cause cause =
                    takeLine(std::string_view(line.data(), lineLength), rowsRead, field);
                if (cause != Cause::none) {
                    found.cause = cause;
                    found.line = lineNumber;
                    found.field = field;
                    found.row = rowsRead + 1;
                    return false;
                }
                lineLength = 0;
                // The LF of a CR LF ends no line of its own.
                if (c == '\r' || !afterCr) {
                    ++lineNumber;
                }
                afterCr = c == '\r';
                continue;
            }
            afterCr = false;
            if (lineLength < maxLineChars) {
                line[lineLength++] = c;
            }
        }
        return true;
    });
    if (!read) {
        findWhyUnread(path, errno, found);
    } else if (found.cause == Cause::none && rowsRead == 0) {
        found.cause = Cause::noRows;
    }
    if (problem != nullptr) {
        *problem = found;
    }
    // A last line without its line end is not read.
    return found.cause == Cause::none ? rowsRead : 0;
}

std::string describeMethodFileProblem(const MethodFileProblem& problem) {
    static const char* const fieldNames[] = {"action", "volume", "rate", "wait", "event"};
    const std::string at = "line " + std::to_string(problem.line);
    std::string field;
    if (problem.field >= 1 && problem.field <= fieldCount) {
        field = at + ", field " + std::to_string(problem.field) + " (" +
                fieldNames[problem.field - 1] + ")";
    }
    switch (problem.cause) {
        case Cause::none:
            return "no problem";
        case Cause::notFound:
            return "not found";
        case Cause::notReadable:
            return "not readable (" + problem.reason + ")";
        case Cause::notRegular:
            return "not a regular file";
        case Cause::noRows:
            return "not a method file: it holds no step rows";
        case Cause::tooManyRows:
            return "not a method file: more than " + std::to_string(maxMethodRows) + " rows (" +
                   at + " is row " + std::to_string(maxMethodRows + 1) + ")";
        case Cause::tooFewFields:
            return "not a method file: " + at + " has fewer than five fields";
        case Cause::emptyField:
            return "not a method file: " + field + " is empty";
        case Cause::fieldTooLong:
            return "not a method file: " + field + " is longer than " +
                   std::to_string(maxFieldChars) + " characters";
        case Cause::waitTooLong:
            return "not a method file: " + field + ": row " + std::to_string(problem.row) +
                   " waits longer than " + std::to_string(maxStepWaitSeconds) +
                   " s, the longest wait a step can hold";
    }
    return "not a method file";
}

int saveMethodFile(const std::string& path, int rowCount, std::string* reason) {
    if (rowCount < 0 || rowCount > maxMethodRows) {
        return 0;
    }
    return replaceFile(path, fileText(rowCount), nullptr, reason) ? 1 : 0;
}

}  // namespace plixa
