#pragma once
// The program's texts are 8-bit; Qt's are UTF-16. Latin-1 maps every byte both ways, so a text
// always comes back as it went in. Multi-line edits keep CR LF line breaks on the program's side.

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstring>
#include <string_view>

namespace plixa::qt {

inline QString fromBytes(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

inline QString fromBytes(const char* text) {
    return fromBytes(std::string_view(text ? text : ""));
}

inline QByteArray toBytes(const QString& text) {
    return text.toLatin1();
}

// Cut to capacity - 1 bytes, always terminated; the result is the length copied.
inline std::size_t copyBytes(const QByteArray& bytes, char* buffer, std::size_t capacity) {
    if (capacity == 0)
        return 0;
    const std::size_t length = std::min(static_cast<std::size_t>(bytes.size()), capacity - 1);
    std::memcpy(buffer, bytes.constData(), length);
    buffer[length] = '\0';
    return length;
}

inline bool isLineBreak(QChar c) {
    return c == u'\n' || c == QChar::ParagraphSeparator;
}

// The length as the program counts it: a line break is CR LF, two characters.
inline int windowsLength(const QString& text) {
    int length = 0;
    for (QChar c : text)
        length += isLineBreak(c) ? 2 : 1;
    return length;
}

inline QString cutToWindowsLength(const QString& text, int limit) {
    int length = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const int add = isLineBreak(text[end]) ? 2 : 1;
        if (length + add > limit)
            break;
        length += add;
        ++end;
    }
    return text.left(end);
}

// CR LF (and a lone CR) become one line break.
inline QString fromWindowsLines(std::string_view text) {
    QString out;
    out.reserve(static_cast<qsizetype>(text.size()));
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                continue;
            out += u'\n';
        } else {
            out += QChar::fromLatin1(c);
        }
    }
    return out;
}

inline QByteArray toWindowsLines(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (isLineBreak(c)) {
            out += "\r\n";
        } else {
            out += c.unicode() < 256 ? static_cast<char>(c.unicode()) : '?';
        }
    }
    return out;
}

}  // namespace plixa::qt
