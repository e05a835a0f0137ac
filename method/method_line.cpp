/*
 * Turns one row of methodTable into a fixed-column line for display. formatMethodLine starts from
 * an all-blank line and lets a LineWriter lay the pieces over it from left to right; the start of
 * the action text decides whether the volume and rate texts are shown as a valve position and
 * direction or as plain numbers. The table is only read, and nothing is kept between calls.
 */
#include "method/method_line.h"

#include <cctype>
#include <cstdio>
#include <string_view>

#include "method/method_table.h"

namespace plixa {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size())
        return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != lowerPrefix[i])
            return false;
    }
    return true;
}

char firstChar(std::string_view text) {
    return text.empty() ? '\0' : text.front();
}

// Each piece is written over what lies under it and its end marker becomes a blank, as a
// string printed into the line would leave it.
class LineWriter {
  public:
    explicit LineWriter(MethodLine& line) : line_(line) {}

    // The loop runs one past the text to write the closing blank, so a later piece wins wherever
    // two overlap. Columns outside 0..118 are skipped one by one, which clips a piece at either
    // edge.
    void put(int column, std::string_view text) {
        for (std::size_t i = 0; i <= text.size(); ++i) {
            const long at = static_cast<long>(column) + static_cast<long>(i);
            if (at < 0 || at >= methodLineChars)
                continue;
            line_[static_cast<std::size_t>(at)] = i < text.size() ? text[i] : ' ';
        }
    }
    // The last character lands in lastColumn.
    void putRight(int lastColumn, std::string_view text) {
        // With lastColumn 23, a five-character text starts at column 19 and its closing blank
        // falls in column 24.
        put(lastColumn + 1 - static_cast<int>(text.size()), text);
    }

  private:
    MethodLine& line_;
};

}  // namespace

MethodLine formatMethodLine(int row) {
    MethodLine line{};
    line.fill(' ');
    line[methodLineChars] = '\0';
    if (row < 0 || row >= maxMethodRows)
        return line;
    const MethodRow& r = methodTable[static_cast<std::size_t>(row)];
    const std::string_view action = textView(r.actionText);
    const std::string_view volume = textView(r.volumeText);
    const std::string_view rate = textView(r.rateText);
    const std::string_view wait = textView(r.waitText);
    const std::string_view event = textView(r.eventText);

    LineWriter out(line);
    char number[8];
    std::snprintf(number, sizeof number, "%2d", row + 1);
    out.put(0, number);
    out.put(5, action);
    if (startsWithNoCase(action, "mul")) {
        // A position text that starts with '0' is left out, label included.
        if (firstChar(volume) != '0') {
            out.put(19, "pos.=");
            out.put(25, volume);
        }
        if (!rate.empty()) {
            out.put(32, "dir.=");
            // The second letter tells the directions apart: 'W' in "CW", 'C' in "CCW". Other
            // texts, "Short" among them, show as Short.
            const char second = rate.size() > 1 ? rate[1] : '\0';
            out.put(38, second == 'W' ? "CW" : second == 'C' ? "CCW" : "Short");
        }
    } else if (startsWithNoCase(action, "2 p")) {
        if (firstChar(volume) != '0') {
            out.put(19, "pos.=");
            out.put(25, firstChar(volume) == '1' ? "A" : "B");
        }
    } else {
        out.putRight(23, volume);
        out.putRight(38, rate);
    }
    if (firstChar(wait) != '0')
        out.putRight(53, wait);
    const char yes = firstChar(event);
    out.put(65, yes == 't' || yes == 'T' || yes == 'y' || yes == 'Y' ? "Yes" : " ");
    line[methodLineChars] = '\0';
    return line;
}

}  // namespace plixa
