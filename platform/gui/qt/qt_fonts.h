#pragma once
// The faces the windows are drawn with. They are named, never left to the system's default, so
// that the texts fit their controls the same way on every machine; scripts/deps installs them.

#include <QFont>

#include "platform/gui/dialog_template.h"

namespace plixa::qt {

// The templates were laid out for a bitmap sans-serif whose letters are narrower than those of
// the common outline faces at the same size; a narrow face keeps the size and fits every text.
inline constexpr const char* dialogFontFamily = "Liberation Sans Narrow";
inline constexpr const char* fixedPitchFontFamily = "Liberation Mono";

// The template's point size (8 when it names none) in dialogFontFamily.
QFont dialogFont(const DialogTemplate& dialogTemplate);
QFont fixedPitchFont();

}  // namespace plixa::qt
