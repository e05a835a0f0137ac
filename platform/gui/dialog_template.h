#pragma once
// Windows described as data: dialog templates in dialog units, menus, the frame's look.
// The toolkit renders them; res/ holds the instances.

#include <cstdint>
#include <span>

namespace plixa {

enum class ControlKind {
    staticLeft,
    staticCenter,
    staticRight,
    groupBox,
    edit,           // single line
    multiLineEdit,  // text limit multiLineTextLimit, then Notification::editMaxText
    pushButton,     // never a default button
    autoCheckBox,
    autoRadioButton,
    dropDownList,  // a combo box whose list only offers its items
    listBox,
    progressBar,
    etchedFrame,
    // Where the window paints a lamp (onPaint, in the pixels of dluToPixels). A toolkit whose
    // dialog units come out as other pixels (another font, another dpi) moves and scales what is
    // painted there with the control, as it does every other control.
    lamp,
};

// Style bits of a control, or'ed together.
namespace cs {
constexpr std::uint32_t none = 0;
constexpr std::uint32_t readOnly = 1u << 0;
constexpr std::uint32_t rightAligned = 1u << 1;  // edit text
constexpr std::uint32_t digitsOnly = 1u << 2;    // typing only; the program may set any text
constexpr std::uint32_t sorted = 1u << 3;        // list box: addItem keeps the lines in order
constexpr std::uint32_t border = 1u << 4;
constexpr std::uint32_t vScroll = 1u << 5;
constexpr std::uint32_t hScroll = 1u << 6;
constexpr std::uint32_t tabStop = 1u << 7;
// Starts a new group of radio buttons; radios without it join the group before them.
constexpr std::uint32_t group = 1u << 8;
constexpr std::uint32_t autoVScroll = 1u << 9;
constexpr std::uint32_t wantReturn = 1u << 10;  // multi-line edit keeps Enter as a line break
constexpr std::uint32_t notify = 1u << 11;      // list box reports selection changes
}  // namespace cs

// Dialog units, relative to the dialog's client area.
struct DluRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct ControlTemplate {
    ControlKind kind;
    int id;            // -1 and other repeated ids are never addressed
    const char* text;  // caption or initial text; "" for none
    DluRect rect;
    std::uint32_t style = cs::none;
};

// Style bits of a dialog.
namespace ds {
constexpr std::uint32_t none = 0;
constexpr std::uint32_t caption = 1u << 0;
constexpr std::uint32_t systemMenu = 1u << 1;  // the close box; without it there is none
constexpr std::uint32_t modalFrame = 1u << 2;
constexpr std::uint32_t contextHelp = 1u << 3;
constexpr std::uint32_t visible = 1u << 4;
}  // namespace ds

struct DialogTemplate {
    const char* name;  // "DIALOGPUMPTEST"
    const char* caption;
    DluRect rect;  // position relative to the owner's client area; size of the client area
    std::uint32_t style;
    const char* fontName;
    int pointSize;
    std::span<const ControlTemplate> controls;  // template order = tab order = z order
};

struct MenuItem {
    const char* text;  // with its "&" mnemonic
    int command;
};

struct MenuPopup {
    const char* text;
    std::span<const MenuItem> items;
};

struct MenuTemplate {
    const char* name;  // "MENU_1"
    std::span<const MenuPopup> popups;
};

// The main window's look.
struct FrameSpec {
    const char* className;
    const char* title;
    const MenuTemplate* menu;
    const char* const* iconXpm;  // XPM image data
};

constexpr int multiLineTextLimit = 30000;

// The base units of the 8-point dialog font at 96 dpi: 6 x 13 pixels per 4 x 8 dialog units.
// Rounded to the nearest pixel, halves away from zero.
constexpr int dluToPixelsX(int dlu) {
    return dlu >= 0 ? (dlu * 6 + 2) / 4 : -((-dlu * 6 + 2) / 4);
}
constexpr int dluToPixelsY(int dlu) {
    return dlu >= 0 ? (dlu * 13 + 4) / 8 : -((-dlu * 13 + 4) / 8);
}

// A control's rectangle in those pixels; edges as the dialog manager places them (the origin and
// the size each rounded).
struct TemplatePixels {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};
constexpr TemplatePixels templatePixels(const DluRect& r) {
    const int left = dluToPixelsX(r.x);
    const int top = dluToPixelsY(r.y);
    return {left, top, left + dluToPixelsX(r.width), top + dluToPixelsY(r.height)};
}

}  // namespace plixa
