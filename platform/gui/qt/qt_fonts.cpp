#include "platform/gui/qt/qt_fonts.h"

#include <QStringList>

namespace plixa::qt {

QFont dialogFont(const DialogTemplate& t) {
    QFont font;
    // Look-alikes after the chosen face only serve a machine where it is missing.
    font.setFamilies(QStringList()
                     << QString::fromLatin1(dialogFontFamily) << QStringLiteral("Arial Narrow")
                     << QStringLiteral("Nimbus Sans Narrow")
                     << QStringLiteral("DejaVu Sans Condensed"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(t.pointSize > 0 ? t.pointSize : 8);
    return font;
}

QFont fixedPitchFont() {
    QFont font;
    font.setFamilies(QStringList()
                     << QString::fromLatin1(fixedPitchFontFamily) << QStringLiteral("Cousine")
                     << QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPointSize(9);
    return font;
}

}  // namespace plixa::qt
