#include "app/settings.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "app/instrument_state.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/text.h"

namespace plixa {

std::string startDirectory;

namespace {

constexpr const char* settingsFileName = "setup.txt";
constexpr const char* lockFileName = ".setup.txt.lock";
constexpr std::size_t lineBufferBytes = 80;  // holds 79 characters and the terminator

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsWithNoCase(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lowerAscii(line[i]) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// The byte at a 1-based position; at or past the end of the line that is the terminator.
char charAt(std::string_view line, std::size_t position) {
    return position - 1 < line.size() ? line[position - 1] : '\0';
}

// The text from a 1-based position on; empty past the end.
std::string_view textFrom(std::string_view line, std::size_t position) {
    return position - 1 < line.size() ? line.substr(position - 1) : std::string_view();
}

// Single-character values are stored as the byte read as signed 8-bit, less the code of '0'.
std::int32_t digitValue(char c) {
    return static_cast<std::int32_t>(static_cast<std::int8_t>(c)) - '0';
}

void applyLine(std::string_view line) {
    InstrumentConfig& config = instrumentState.config;
    if (startsWithNoCase(line, "com_pump=")) {
        config.pumpPortIndex.store(readLeadingInt(textFrom(line, 10)));
    }
    if (startsWithNoCase(line, "com_valve=")) {
        config.valvePortIndex.store(readLeadingInt(textFrom(line, 11)));
    }
    if (startsWithNoCase(line, "gearbox=")) {
        config.gearbox.store(digitValue(charAt(line, 9)));
    }
    if (startsWithNoCase(line, "pump=")) {
        config.pumpModel.store(digitValue(charAt(line, 6)));
    }
    if (startsWithNoCase(line, "pump_ul_")) {
        std::int32_t entry = digitValue(charAt(line, 9));
        if (entry >= 0 && entry < pumpModelCount) {
            auto value = static_cast<float>(readLeadingReal(textFrom(line, 11)));
            // An infinite calibration (a number beyond float range) would poison every count.
            if (value > 0.0f && std::isfinite(value)) {
                config.measuredUlPerRev[static_cast<std::size_t>(entry)].store(value);
            }
        }
    }
    if (startsWithNoCase(line, "enable_pump_ul=")) {
        config.useMeasuredUlPerRev.store(charAt(line, 16) == '1' ? 1 : 0);
    }
    if (startsWithNoCase(line, "bl_enable=")) {
        config.backlashEnabled.store(digitValue(charAt(line, 11)));
    }
    if (startsWithNoCase(line, "bl_value=")) {
        double value = readLeadingReal(textFrom(line, 10));
        // <= also turns -0 into 0; an infinite backlash is no number a move can use.
        if (value <= 0.0 || !std::isfinite(value)) {
            value = 0.0;
        }
        config.backlashUl.store(value);
    }
}

// Cuts lines the way the settings have always been read: CR or LF ends a line, empty lines are
// skipped, a line keeps its first 79 characters, and an unterminated last line is dropped.
class LineAssembler {
  public:
    void add(char c) {
        if (c == '\r' || c == '\n') {
            if (collected_ > 0) {
                std::string_view line(buffer_.data(), held_);
                // A NUL byte in the file ends the line's text there.
                applyLine(line.substr(0, line.find('\0')));
            }
            collected_ = 0;
            held_ = 0;
            return;
        }
        ++collected_;
        if (held_ < lineBufferBytes - 1) {
            buffer_[held_++] = c;
        }
    }

  private:
    std::array<char, lineBufferBytes> buffer_{};
    std::size_t held_ = 0;
    std::size_t collected_ = 0;
};

std::string currentDirectory() {
    return currentFolder();
}

// "%d" without the locale.
void appendInt(std::string& out, std::int32_t value) {
    char buf[16];
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, result.ptr);
}

// "%4.<precision>f" without the locale: never shorter than four characters anyway.
void appendFixed(std::string& out, double value, int precision) {
    char buf[400];  // the widest double in fixed notation with 8 decimals fits
    auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
    if (result.ec == std::errc()) {
        out.append(buf, result.ptr);
    }
}

// One byte: the code of '0' plus the value, wrapping as a byte does.
char digitChar(std::int32_t value) {
    return static_cast<char>(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) + 48u));
}

std::string settingsText() {
    const InstrumentConfig& config = instrumentState.config;
    std::string out;
    out += "com_pump=";
    appendInt(out, config.pumpPortIndex.load());
    out += "\r\ncom_valve=";
    appendInt(out, config.valvePortIndex.load());
    out += "\r\ngearbox=";
    out += digitChar(config.gearbox.load());
    out += "\r\npump=";
    out += digitChar(config.pumpModel.load());
    out += "\r\n";
    for (int n = 0; n < pumpModelCount; ++n) {
        out += "pump_ul_";
        out += static_cast<char>('0' + n);
        out += '=';
        appendFixed(
            out, static_cast<double>(config.measuredUlPerRev[static_cast<std::size_t>(n)].load()),
            4);
        out += "\r\n";
    }
    out += "enable_pump_ul=";
    out += config.useMeasuredUlPerRev.load() != 0 ? '1' : '0';
    out += "\r\nbl_enable=";
    out += digitChar(config.backlashEnabled.load());
    out += "\r\nbl_value=";
    appendFixed(out, config.backlashUl.load(), 8);
    out += "\r\n";
    return out;
}

}  // namespace

void loadSettings() {
    startDirectory = currentDirectory();
    InstrumentConfig& config = instrumentState.config;

    LineAssembler lines;
    bool read = readRegularFile(settingsFileName, [&lines](std::string_view chunk) {
        for (char c : chunk) {
            lines.add(c);
        }
        return true;
    });
    if (!read) {
        config.pumpModel.store(0);
        config.gearbox.store(0);
    }
}

void saveSettings(std::string* failure) {
    std::string folder = startDirectory;
    std::string ignored;
    if (folder.empty() || !changeFolder(folder, ignored)) {
        // The folder is gone: the file lands in the current working directory instead.
        folder = currentDirectory();
    }
    // Replaced through a file beside it, so an interrupted or failed save leaves the previous
    // settings intact instead of a truncated file.
    std::string reason;
    const bool saved = replaceFile(settingsFileName, settingsText(), nullptr, &reason);
    if (failure != nullptr) {
        failure->clear();
        if (!saved) {
            *failure = folder + "/" + settingsFileName + ": " + reason;
        }
    }
}

void saveSettingsAtExit(WindowHandle owner, bool operatorPresent) {
    std::string failure;
    saveSettings(&failure);
    if (failure.empty()) {
        return;
    }
    std::fprintf(stderr, "plixa: settings not saved: %s\n", failure.c_str());
    if (operatorPresent) {
        const std::string text = "The settings could not be saved.\n" + failure;
        ui().messageBox(owner, text, "Error", MessageButtons::ok);
    }
}

SettingsLock lockSettingsFolder(std::string& why) {
    why.clear();
    static InstanceLock lock;  // held until the process ends
    switch (lock.acquire(lockFileName)) {
        case InstanceLock::State::held:
            return SettingsLock::held;
        case InstanceLock::State::busy:
            return SettingsLock::busy;
        case InstanceLock::State::unavailable:
            break;
    }
    why = std::string("cannot lock this folder (") + lockFileName + "): " + lock.reason();
    return SettingsLock::unavailable;
}

}  // namespace plixa
