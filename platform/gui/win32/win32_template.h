#pragma once
// The in-memory dialog template (DLGTEMPLATEEX and its DLGITEMTEMPLATEEX items) for a template
// of res/, so that the dialog manager itself lays the window out in dialog units of the
// template's font, and the tab and z order are the template's.

#include <windows.h>

#include <cstdint>
#include <vector>

#include "platform/gui/dialog_template.h"

namespace plixa::win32 {

struct Win32Style {
    DWORD style = 0;
    DWORD exStyle = 0;
};

Win32Style dialogStyle(const DialogTemplate& t);
Win32Style controlStyle(const ControlTemplate& c);

// DWORD-aligned storage, as CreateDialogIndirectParamW needs it.
std::vector<DWORD> buildDialogTemplate(const DialogTemplate& t);

}  // namespace plixa::win32
