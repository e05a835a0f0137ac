#pragma once
// The main window's menu.

#include "platform/gui/dialog_template.h"

namespace plixa::res {

inline constexpr MenuItem methodMenuItems[] = {
    {"&New", 106},
    {"&Open", 103},
    {"&Save", 104},
    {"Save &as...", 105},
};

inline constexpr MenuItem utilityMenuItems[] = {
    {"&Test", 102}, {"&Setup", 100}, {"&Initialize Pump", 107}, {"&Terminal", 110}, {"Status", 111},
};

inline constexpr MenuPopup menu1Popups[] = {
    {"&Method", methodMenuItems},
    {"&Utility", utilityMenuItems},
};

inline constexpr MenuTemplate menu1{"MENU_1", menu1Popups};

}  // namespace plixa::res
