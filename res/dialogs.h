#pragma once
// The dialog templates of all windows, in dialog units.

#include "platform/gui/dialog_template.h"

namespace plixa::res {

namespace detail {
using K = ControlKind;
using namespace cs;
constexpr std::uint32_t button = tabStop;
constexpr std::uint32_t editBox = border | tabStop;
constexpr std::uint32_t dropList = vScroll | tabStop;
}  // namespace detail

inline constexpr ControlTemplate pumpTestControls[] = {
    {detail::K::groupBox, 65529, "System Settings", {5, 8, 248, 28}},
    {detail::K::staticCenter, 2011, "", {7, 20, 244, 10}},
    {detail::K::groupBox, 65529, "Flow Rate", {5, 44, 248, 34}},
    {detail::K::edit, 2004, "", {40, 56, 38, 12}, detail::editBox},
    {detail::K::dropDownList, 2002, "", {100, 56, 50, 100}, detail::dropList},
    {detail::K::dropDownList, 2003, "", {172, 56, 46, 100}, detail::dropList},
    {detail::K::groupBox, 65529, "Fixed Volume", {5, 86, 248, 34}},
    {detail::K::edit, 2008, "", {40, 98, 38, 12}, detail::editBox},
    {detail::K::dropDownList, 2009, "", {100, 98, 50, 100}, detail::dropList},
    {detail::K::autoCheckBox, 2010, "", {206, 98, 12, 12}, detail::button},
    {detail::K::staticRight, -1, "Enable", {165, 100, 38, 10}},
    {detail::K::groupBox, 65529, "Pump State", {5, 128, 248, 34}},
    {detail::K::staticRight, -1, "Ready", {21, 143, 22, 10}},
    {detail::K::staticRight, -1, "Dispensing", {67, 143, 36, 10}},
    {detail::K::staticRight, -1, "Aspirating", {129, 143, 34, 10}},
    {detail::K::staticRight, -1, "Wait", {207, 143, 16, 10}},
    // The lamps, each just right of its label: 10 x 10 pixels at x 69, 159, 249 and 339, y 234.
    {detail::K::lamp, 2101, "", {46, 144, 7, 6}},
    {detail::K::lamp, 2102, "", {106, 144, 7, 6}},
    {detail::K::lamp, 2103, "", {166, 144, 7, 6}},
    {detail::K::lamp, 2104, "", {226, 144, 7, 6}},
    {detail::K::pushButton, 2005, "Dispense", {15, 170, 44, 12}, detail::button},
    {detail::K::pushButton, 2006, "Aspirate", {75, 170, 44, 12}, detail::button},
    {detail::K::pushButton, 2007, "Stop", {135, 170, 44, 12}, detail::button},
    {detail::K::pushButton, 2, "Quit", {195, 170, 44, 12}, detail::button},
};

inline constexpr DialogTemplate dialogPumpTest{
    "DIALOGPUMPTEST", "Test", {0, 0, 260, 192}, ds::caption | ds::systemMenu | ds::modalFrame,
    "MS Sans Serif",  8,      pumpTestControls};

// The progress bar is added at run time, in pixels.
inline constexpr ControlTemplate initControls[] = {
    {detail::K::etchedFrame, -1, "", {7, 9, 146, 16}},
    {detail::K::staticRight, 65527, "Initializing pump...", {13, 13, 70, 10}},
};

inline constexpr DialogTemplate dialogInit{"DIALOGINIT",    "Init", {100, 40, 160, 60}, ds::caption,
                                           "MS Sans Serif", 8,      initControls};

inline constexpr ControlTemplate errorControls[] = {
    {detail::K::staticCenter, 5000, "no error", {4, 4, 212, 40}},
    {detail::K::pushButton, 2, "Close", {92, 55, 36, 12}, detail::button},
};

inline constexpr DialogTemplate dialogError{
    "DIALOGERROR",       "Error",
    {150, 100, 220, 74}, ds::caption | ds::modalFrame | ds::contextHelp | ds::visible,
    "MS Sans Serif",     8,
    errorControls};

inline constexpr ControlTemplate terminalControls[] = {
    {detail::K::staticRight, -1, "in:", {0, 8, 12, 10}},
    {detail::K::staticRight, -1, "out:", {0, 114, 12, 10}},
    {detail::K::multiLineEdit,
     300,
     "",
     {13, 7, 150, 100},
     cs::border | cs::vScroll | cs::hScroll | cs::autoVScroll | cs::wantReturn | cs::tabStop},
    {detail::K::edit, 301, "", {13, 113, 150, 12}, detail::editBox},
    {detail::K::pushButton, 302, "send", {66, 129, 36, 12}, detail::button},
};

inline constexpr DialogTemplate dialogTerminal{
    "DIALOGTERMINAL",   "Terminal",
    {10, 10, 172, 146}, ds::caption | ds::systemMenu | ds::modalFrame | ds::visible,
    "MS Sans Serif",    8,
    terminalControls};

inline constexpr ControlTemplate statusControls[] = {
    {detail::K::staticRight, -1, "RPM", {5, 13, 20, 10}},
    {detail::K::edit,
     7000,
     "",
     {27, 12, 40, 12},
     detail::editBox | cs::readOnly | cs::rightAligned},
    {detail::K::pushButton, 2, "Close", {65, 42, 30, 12}, detail::button},
};

inline constexpr DialogTemplate dialogStatus{
    "DIALOGSTATUS",  "Status", {100, 40, 160, 60}, ds::caption | ds::systemMenu | ds::modalFrame,
    "MS Sans Serif", 8,        statusControls};

inline constexpr ControlTemplate setupControls[] = {
    {detail::K::groupBox, -1, "Pump", {6, 5, 49, 39}},
    {detail::K::dropDownList, 1200, "", {10, 20, 42, 100}, detail::dropList},
    {detail::K::groupBox, -1, "Valve", {60, 5, 49, 39}},
    {detail::K::dropDownList, 1201, "", {64, 20, 42, 100}, detail::dropList},
    {detail::K::groupBox, -1, "Backlash", {216, 42, 85, 50}},
    {detail::K::autoCheckBox, 1500, "Enable", {222, 55, 36, 12}, detail::button},
    {detail::K::staticCenter, -1, "Microliter", {266, 72, 28, 10}},
    {detail::K::edit, 1501, "", {222, 71, 40, 12}, detail::editBox | cs::rightAligned},
    {detail::K::groupBox, -1, "Gearbox", {216, 5, 85, 32}},
    {detail::K::dropDownList, 1400, "", {226, 17, 50, 100}, detail::dropList},
    {detail::K::groupBox, -1, "Pump", {116, 5, 94, 68}},
    {detail::K::dropDownList, 1401, "", {130, 17, 50, 100}, detail::dropList},
    {detail::K::edit, 1600, "", {130, 37, 40, 12}, detail::editBox | cs::rightAligned},
    {detail::K::staticCenter, -1, "uL/rev", {172, 38, 26, 10}},
    {detail::K::autoCheckBox, 1601, "Use measured uL./rev.", {120, 53, 88, 12}, detail::button},
    {detail::K::pushButton, 2, "Close", {63, 70, 36, 14}, detail::button},
    {detail::K::pushButton, 1301, "Apply", {13, 70, 36, 14}, detail::button},
};

inline constexpr DialogTemplate dialogSetup{
    "DIALOGSETUP",   "Setup", {150, 90, 312, 102}, ds::caption | ds::systemMenu | ds::modalFrame,
    "MS Sans Serif", 8,       setupControls};

// The Method Edit group lies below the template's height; the main window enlarges the window
// to show it.
inline constexpr ControlTemplate methodControls[] = {
    {detail::K::groupBox, -1, "System Settings", {5, 8, 248, 28}},
    {detail::K::staticCenter, 2011, "", {7, 20, 244, 10}},
    {detail::K::groupBox, -1, "", {5, 39, 99, 49}},
    {detail::K::staticCenter, 4002, "Method:", {9, 51, 90, 10}},
    {detail::K::staticCenter, 4003, "Status:", {9, 67, 90, 10}},
    {detail::K::groupBox, -1, "", {110, 39, 78, 49}},
    {detail::K::pushButton, 4004, "Run", {116, 51, 30, 12}, detail::button},
    {detail::K::pushButton, 4005, "Reset", {150, 51, 30, 12}, detail::button},
    {detail::K::autoCheckBox, 4010, "Repeat", {124, 68, 36, 12}, detail::button},
    {detail::K::groupBox, -1, "", {194, 39, 99, 49}},
    {detail::K::staticRight, -1, "Ready", {195, 45, 30, 8}},
    {detail::K::staticRight, -1, "Wait", {195, 56, 30, 8}},
    {detail::K::staticRight, -1, "Dispense", {246, 45, 30, 8}},
    {detail::K::staticRight, -1, "Aspirate", {246, 56, 30, 8}},
    {detail::K::staticRight, -1, "Wash", {246, 67, 30, 8}},
    {detail::K::staticRight, -1, "Valve", {246, 77, 30, 8}},
    // The lamps beside their labels, each around its 10 x 10 pixels (Ready at 344,75, Wait at
    // 344,92, Dispense, Aspirate, Wash and Valve at x 418, y 75, 92, 109 and 126).
    {detail::K::lamp, 4301, "", {229, 46, 7, 6}},
    {detail::K::lamp, 4302, "", {229, 56, 7, 7}},
    {detail::K::lamp, 4303, "", {278, 46, 8, 6}},
    {detail::K::lamp, 4304, "", {278, 56, 8, 7}},
    {detail::K::lamp, 4305, "", {278, 67, 8, 6}},
    {detail::K::lamp, 4306, "", {278, 77, 8, 7}},
    {detail::K::groupBox, -1, "", {300, 39, 44, 37}},
    {detail::K::pushButton, 4006, "Event", {306, 53, 32, 12}, detail::button},
    {detail::K::staticCenter,
     4007,
     " #   Action          uL.         uL./min.       Wait(sec)       Event            ",
     {5, 93, 390, 12}},
    {detail::K::listBox,
     4200,
     "",
     {5, 103, 390, 120},
     cs::notify | cs::sorted | cs::vScroll | cs::border | cs::tabStop},
    {detail::K::groupBox, -1, "", {350, 39, 44, 49}},
    {detail::K::pushButton, 4008, "Edit", {356, 50, 32, 12}, detail::button},
    {detail::K::pushButton, 4201, "Close", {356, 68, 32, 12}, detail::button},
    // Method Edit
    {detail::K::groupBox, -1, "Method Edit", {5, 217, 390, 86}},
    {detail::K::pushButton, 4100, "End Edit", {320, 308, 40, 14}, detail::button},
    {detail::K::pushButton, 4113, "Insert", {50, 308, 40, 14}, detail::button},
    {detail::K::pushButton, 4115, "Duplicate", {110, 308, 40, 14}, detail::button},
    {detail::K::pushButton, 4114, "Delete", {170, 308, 40, 14}, detail::button},
    {detail::K::staticCenter, 4112, "", {8, 233, 12, 10}},
    {detail::K::groupBox, -1, "Pump", {25, 225, 206, 39}},
    {detail::K::autoRadioButton, 4101, "Aspirate", {32, 233, 46, 10}, cs::group | cs::tabStop},
    {detail::K::autoRadioButton, 4102, "Dispense", {32, 242, 46, 10}},
    {detail::K::autoRadioButton, 4103, "Wash", {32, 252, 46, 10}},
    {detail::K::groupBox, -1, "Valve", {25, 264, 206, 32}},
    {detail::K::autoRadioButton, 4104, "Multi-Pos.", {32, 273, 46, 10}},
    {detail::K::autoRadioButton, 4105, "2-Pos.", {32, 283, 46, 10}},
    {detail::K::staticRight, -1, "uL.", {76, 242, 29, 10}},
    {detail::K::edit, 4106, "", {107, 242, 30, 12}, detail::editBox | cs::rightAligned},
    {detail::K::staticRight, -1, "uL/min.", {159, 242, 29, 10}},
    {detail::K::edit, 4107, "", {190, 242, 30, 12}, detail::editBox | cs::rightAligned},
    {detail::K::staticRight, -1, "Wait", {246, 252, 16, 10}},
    {detail::K::edit,
     4108,
     "",
     {266, 251, 30, 12},
     detail::editBox | cs::rightAligned | cs::digitsOnly},
    {detail::K::autoCheckBox, 4109, "Event", {322, 251, 36, 12}, detail::button},
    {detail::K::staticRight, -1, "Position", {76, 278, 29, 10}},
    {detail::K::dropDownList, 4116, "", {107, 276, 30, 100}, detail::dropList},
    {detail::K::staticRight, -1, "Direction", {159, 278, 29, 10}},
    {detail::K::dropDownList, 4117, "", {190, 276, 36, 100}, detail::dropList},
    {detail::K::pushButton, 4110, "Up", {374, 233, 14, 24}, detail::button},
    {detail::K::pushButton, 4111, "Dn", {374, 263, 14, 24}, detail::button},
};

inline constexpr DialogTemplate dialogMethod{
    "DIALOGMETHOD",  "Method", {0, 0, 400, 214}, ds::caption | ds::systemMenu,
    "MS Sans Serif", 8,        methodControls};

}  // namespace plixa::res
