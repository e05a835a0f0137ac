#pragma once
// PICON: a drop falling from a pump nozzle, 16 x 16, XPM.

namespace plixa::res {

inline constexpr const char* picon[] = {
    "16 16 4 1",        "  c None",         ". c #404040",      "b c #1E64D2",
    "w c #A0C8FF",      "     ......     ", "     ......     ", "      ....      ",
    "      ....      ", "       ..       ", "                ", "       bb       ",
    "      bbbb      ", "     bbbbbb     ", "    bbwbbbbb    ", "   bbwbbbbbbb   ",
    "   bbwbbbbbbb   ", "   bbbbbbbbbb   ", "    bbbbbbbb    ", "     bbbbbb     ",
    "                ",
};

}  // namespace plixa::res
