#pragma once
// Window templates as data: every control with its number, kind, text, place and size in dialog
// units, and styles, in template order (which is also the keyboard tab order). The builder in
// res/DialogBuilder.h turns a template into widgets; nothing here needs a widget module.

#include <QString>
#include <QStringList>

#include <span>

namespace quorbel::res {

enum class ControlKind {
    DefaultButton,   // push button that Enter presses; number 1 ends the dialog with OK
    Button,          // push button
    ComboBox,        // drop-down box with an editable field; its height is that of the dropped list
    AutoCheckBox,    // check box that toggles itself before it notifies
    GroupBox,        // frame with a title around other controls; takes no input
    Edit,            // edit field
    Label,           // static text, left aligned
    BlackFrame,      // static black rectangle
    UpDown,          // pair of arrow buttons
    Icon,            // the application icon, resource 128
    ProgressBar,     // a bar that fills from 0 to 100, its text over it
};

// Control styles; combinations are or-ed together.
enum ControlStyle : unsigned {
    TabStop = 1u << 0,       // takes part in keyboard tab navigation
    ReadOnly = 1u << 1,
    Multiline = 1u << 2,
    DigitsOnly = 1u << 3,    // typed characters other than digits are refused
    AlignRight = 1u << 4,    // text right-aligned
    VScroll = 1u << 5,       // vertical scroll bar
    AutoScroll = 1u << 6,    // the text scrolls as it grows, both ways
    Border = 1u << 7,
    Hidden = 1u << 8,
    Transparent = 1u << 9,   // draws no background over what lies behind it
    ArrowKeys = 1u << 10,    // up-down: the arrow keys press it
};

// Window styles of a template.
enum WindowStyle : unsigned {
    Popup = 1u << 0,
    Visible = 1u << 1,
    Caption = 1u << 2,
    SystemMenu = 1u << 3,
    ModalFrame = 1u << 4,    // fixed size: no sizing border
    MinimiseBox = 1u << 5,
    MaximiseBox = 1u << 6,
    AppWindow = 1u << 7,     // has its own task-bar button
};

// Where a combo box's items come from: the camera code tables, in their order.
enum class ItemList { None, Shutter, Aperture, ImageQuality, WhiteBalance, Metering, Iso, PanoramaKind, LensType };

constexpr int kNoNumber = -1;   // labels and frames that no code refers to

struct TemplateControl {
    int number;
    ControlKind kind;
    const char* text;             // nullptr: none
    int x, y, width, height;      // dialog units
    unsigned styles;
    ItemList items;
    const char* accessibleName;   // for controls that take input; nullptr: the text
};

struct DialogTemplate {
    int id;
    const char* caption;
    int width, height;            // dialog units
    const char* fontFamily;
    int pointSize;
    unsigned windowStyles;
    std::span<const TemplateControl> controls;

    const TemplateControl* find(int number) const;
};

extern const DialogTemplate aboutTemplate;   // 100
extern const DialogTemplate panelTemplate;   // 102

constexpr int kIconResource = 128;
constexpr int kAboutMenuString = 101;

// The labels of a list, in list order.
QStringList itemLabels(ItemList list);

// A string of the string table; empty when there is none with that number.
QString loadString(int id);

// Where the picture of an icon resource lives among the program's embedded files.
QString iconPath(int resource);

}  // namespace quorbel::res
