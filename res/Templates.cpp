/*
 * Holds the program's two dialog templates and its string table as constant data, with the lookups
 * that read them. Each template carries its window values and a span over one of the control
 * arrays; the span owns nothing, so the arrays must last as long as the templates, which they do
 * at namespace scope. A control's items value is the key that itemLabels turns into the texts of
 * its drop-down list, so a template names a list without copying it. Control numbers come from the
 * ctl constants, and kNoNumber marks entries that find skips.
 */
#include "res/DialogTemplate.h"

#include "camera/CameraCodes.h"
#include "res/ControlNumbers.h"

#include <array>

namespace quorbel::res {

namespace {

using K = ControlKind;
using I = ItemList;

// Shared by the combo boxes of the panel: each is a tab stop, and the scroll bar lets a code table
// longer than the dropped height be reached.
constexpr unsigned kCombo = TabStop | VScroll;
// The base of the edit fields, with further styles or-ed on per control. Read-only fields such as
// the status log use it too, so the keyboard can still reach them.
constexpr unsigned kField = TabStop | Border;

// The About box.
constexpr std::array aboutControls{
    TemplateControl{kNoNumber, K::Icon, nullptr, 11, 17, 20, 20, 0, I::None, nullptr},
    TemplateControl{kNoNumber, K::Label, "Quorbel Version 0.1", 40, 10, 119, 8, 0, I::None, nullptr},
    TemplateControl{kNoNumber, K::Label, "License: GPL-3.0-or-later", 40, 26, 135, 8, 0, I::None, nullptr},
    TemplateControl{ctl::kOk, K::DefaultButton, "OK", 178, 7, 50, 16, TabStop, I::None, nullptr},
};

// The control panel. The five shutter lists and their "Use:" boxes are named by their slot.
constexpr std::array panelControls{
    TemplateControl{ctl::kOk, K::DefaultButton, "OK", 416, 216, 50, 35, TabStop, I::None, nullptr},
    TemplateControl{ctl::kShutterMinus2, K::ComboBox, nullptr, 51, 23, 48, 30, kCombo, I::Shutter, "Shutter -2"},
    TemplateControl{ctl::kShutterMinus1, K::ComboBox, nullptr, 51, 53, 48, 30, kCombo, I::Shutter, "Shutter -1"},
    TemplateControl{ctl::kShutterBase, K::ComboBox, nullptr, 51, 84, 48, 30, kCombo, I::Shutter, "Shutter base"},
    TemplateControl{ctl::kShutterPlus1, K::ComboBox, nullptr, 51, 117, 48, 30, kCombo, I::Shutter, "Shutter +1"},
    TemplateControl{ctl::kShutterPlus2, K::ComboBox, nullptr, 53, 146, 48, 30, kCombo, I::Shutter, "Shutter +2"},
    TemplateControl{ctl::kUseMinus2, K::AutoCheckBox, "Use:", 21, 25, 31, 10, TabStop, I::None, "Use -2"},
    TemplateControl{ctl::kUseMinus1, K::AutoCheckBox, "Use:", 21, 54, 31, 10, TabStop, I::None, "Use -1"},
    TemplateControl{ctl::kUseBase, K::AutoCheckBox, "Use:", 21, 86, 31, 10, TabStop, I::None, "Use base"},
    TemplateControl{ctl::kUsePlus1, K::AutoCheckBox, "Use:", 21, 118, 31, 10, TabStop, I::None, "Use +1"},
    TemplateControl{ctl::kUsePlus2, K::AutoCheckBox, "Use:", 22, 147, 31, 10, TabStop, I::None, "Use +2"},
    TemplateControl{kNoNumber, K::GroupBox, "Shutter Controls", 7, 7, 105, 187, 0, I::None, nullptr},
    TemplateControl{ctl::kStatusLog, K::Edit, nullptr, 7, 197, 197, 54, kField | Multiline | ReadOnly | VScroll | AutoScroll,
                I::None, "Status log"},
    TemplateControl{ctl::kCapture, K::Button, "Capture", 323, 216, 89, 35, TabStop, I::None, nullptr},
    TemplateControl{ctl::kCameraMode, K::Edit, nullptr, 388, 198, 71, 14, kField | ReadOnly, I::None, "Camera Mode:"},
    TemplateControl{kNoNumber, K::GroupBox, "ISO Speed", 117, 158, 90, 36, 0, I::None, nullptr},
    TemplateControl{kNoNumber, K::GroupBox, "Time Lapse", 211, 194, 110, 57, 0, I::None, nullptr},
    TemplateControl{ctl::kTimeLapse, K::AutoCheckBox, "", 221, 207, 16, 10, TabStop, I::None, "Time Lapse"},
    TemplateControl{ctl::kIntervalMinutes, K::Edit, nullptr, 261, 225, 21, 14, kField | DigitsOnly | AlignRight, I::None,
                "Interval minutes"},
    TemplateControl{ctl::kShotCount, K::Edit, nullptr, 284, 205, 26, 14, kField | AlignRight, I::None, "Shot No."},
    TemplateControl{ctl::kIntervalSeconds, K::Edit, nullptr, 287, 225, 21, 14, kField, I::None, "Interval seconds"},
    TemplateControl{kNoNumber, K::Label, "Shot No.", 250, 207, 29, 8, 0, I::None, nullptr},
    TemplateControl{kNoNumber, K::Label, "Interval", 233, 229, 26, 8, 0, I::None, nullptr},
    TemplateControl{kNoNumber, K::GroupBox, "Apperature", 117, 7, 90, 38, 0, I::None, nullptr},
    TemplateControl{ctl::kAperture, K::ComboBox, nullptr, 125, 23, 70, 30, kCombo, I::Aperture, "Apperature"},
    TemplateControl{kNoNumber, K::GroupBox, "Image Quality", 117, 44, 90, 34, 0, I::None, nullptr},
    TemplateControl{ctl::kImageQuality, K::ComboBox, nullptr, 125, 59, 70, 30, kCombo, I::ImageQuality, "Image Quality"},
    TemplateControl{kNoNumber, K::GroupBox, "White Ballance", 117, 81, 90, 36, 0, I::None, nullptr},
    TemplateControl{ctl::kWhiteBalance, K::ComboBox, nullptr, 125, 94, 70, 30, kCombo, I::WhiteBalance, "White Ballance"},
    TemplateControl{kNoNumber, K::GroupBox, "Metering Mode", 117, 120, 90, 37, 0, I::None, nullptr},
    TemplateControl{ctl::kMetering, K::ComboBox, nullptr, 125, 134, 70, 30, kCombo, I::Metering, "Metering Mode"},
    TemplateControl{kNoNumber, K::Label, "Camera Mode:", 331, 201, 48, 8, 0, I::None, nullptr},
    TemplateControl{ctl::kPreviewPlaceholder, K::BlackFrame, nullptr, 219, 19, 240, 138, Hidden, I::None, nullptr},
    TemplateControl{ctl::kLensSpin, K::UpDown, nullptr, 309, 167, 11, 14, ArrowKeys | AlignRight, I::None, "Lens (mm): up-down"},
    TemplateControl{ctl::kLens, K::Edit, nullptr, 268, 167, 40, 14, kField | AlignRight, I::None, "Lens (mm):"},
    TemplateControl{kNoNumber, K::Label, "Lens (mm):", 226, 169, 36, 8, 0, I::None, nullptr},
    TemplateControl{ctl::kPreviewFrame, K::GroupBox, "Panoramic Preview", 211, 7, 255, 187, Transparent, I::None, nullptr},
    TemplateControl{kNoNumber, K::Label, "Image No:", 326, 169, 34, 8, 0, I::None, nullptr},
    TemplateControl{ctl::kImageNo, K::Edit, nullptr, 360, 167, 40, 14, kField | ReadOnly | AlignRight, I::None, "Image No:"},
    TemplateControl{ctl::kPreviousImage, K::Button, "<", 406, 167, 18, 14, TabStop, I::None, "Previous image"},
    TemplateControl{ctl::kNextImage, K::Button, ">", 446, 167, 18, 14, TabStop, I::None, "Next image"},
    TemplateControl{ctl::kPause, K::Button, "||", 426, 167, 18, 14, TabStop, I::None, "Pause"},
    TemplateControl{ctl::kPositionsShot, K::Label, "", 360, 158, 100, 8, 0, I::None, nullptr},
    TemplateControl{kNoNumber, K::Label, "Panorama:", 226, 183, 34, 8, 0, I::None, nullptr},
    TemplateControl{ctl::kPanoramaKind, K::ComboBox, nullptr, 262, 181, 62, 12, kCombo, I::PanoramaKind, "Panorama"},
    TemplateControl{kNoNumber, K::Label, "Lens type:", 330, 183, 34, 8, 0, I::None, nullptr},
    TemplateControl{ctl::kLensType, K::ComboBox, nullptr, 366, 181, 62, 12, kCombo, I::LensType, "Lens type"},
    TemplateControl{ctl::kIso, K::ComboBox, nullptr, 125, 168, 70, 30, kCombo, I::Iso, "ISO Speed"},
    TemplateControl{ctl::kStepSize, K::Edit, nullptr, 61, 173, 40, 14, kField | DigitsOnly | AlignRight, I::None, "Step size:"},
    TemplateControl{kNoNumber, K::Label, "Step size:", 22, 176, 32, 8, 0, I::None, nullptr},
    TemplateControl{ctl::kNewPanorama, K::Button, "New Panorama", 7, 257, 62, 15, TabStop, I::None, nullptr},
    TemplateControl{ctl::kMakePanorama, K::Button, "Make Panorama", 73, 257, 62, 15, TabStop, I::None, nullptr},
    TemplateControl{ctl::kShootPanorama, K::Button, "Shoot Panorama", 139, 257, 62, 15, TabStop, I::None, nullptr},
    TemplateControl{ctl::kPanoramaProgress, K::ProgressBar, nullptr, 205, 257, 196, 15, 0, I::None, "Panorama progress"},
    TemplateControl{ctl::kCancelPanorama, K::Button, "Cancel", 404, 257, 62, 15, TabStop, I::None, "Cancel panorama"},
};

// One row of the string table. The text is read as UTF-8 and must point to storage that lasts as
// long as the table, as a literal does.
struct StringEntry {
    int id;
    const char* text;
};

// Searched from the front by loadString, so if two entries shared a number the first would win. An
// ampersand is kept in the text; Qt menus take it as the mark of the shortcut letter.
constexpr std::array stringTable{
    StringEntry{kAboutMenuString, "&About Quorbel..."},
};

// Works for a table of any entry type, as long as it can be iterated, has size() and its entries
// have a label. Label i comes from entry i, with nothing skipped or sorted, so a row chosen in the
// list is also the index into the code table.
template <class Table>
QStringList labelsOf(const Table& table)
{
    QStringList out;
    // The cast is needed because Qt sizes are signed while size() of a standard container is not.
    out.reserve(static_cast<qsizetype>(table.size()));
    for (const auto& entry : table)
        out << QString::fromUtf8(entry.label);
    return out;
}

}  // namespace

// Lacks Visible, unlike the panel, so the styles alone do not ask for it to be shown. The width
// fits the controls: the OK button ends at 178 + 50 = 228, which leaves 7 units to the right edge
// at 235.
const DialogTemplate aboutTemplate{
    100, "About Quorbel", 235, 55, "MS Shell Dlg", 8, Popup | Caption | SystemMenu | ModalFrame, aboutControls,
};

// Width and height have to grow with the controls. The rightmost ones end at 466 of 473 units, for
// example OK at 416 + 50, and the bottom row ends at 257 + 15 = 272 of 277.
const DialogTemplate panelTemplate{
    102,          "Panoramic HDRI Tool", 473, 277, "MS Shell Dlg", 8,
    Popup | Visible | Caption | SystemMenu | ModalFrame | AppWindow, panelControls,
};

// Walks the controls in template order and returns the first match, or nullptr. Asking for
// kNoNumber gives nullptr even though many labels and frames carry it, since it does not single
// one out. The pointer refers to the constant array itself, so it stays valid and must not be
// deleted.
const TemplateControl* DialogTemplate::find(int number) const
{
    for (const auto& c : controls)
        if (c.number == number && number != kNoNumber)
            return &c;
    return nullptr;
}

// Builds a fresh list on each call. The first five camera lists, and ISO, take their texts from
// the code tables, so a label changed there changes here too.
QStringList itemLabels(ItemList list)
{
    // There is no default case, so compilers that check switches over enums can report a list
    // added to ItemList but not handled here.
    switch (list) {
    case ItemList::None: return {};
    case ItemList::Shutter: return labelsOf(codes::shutterSpeeds);
    case ItemList::Aperture: return labelsOf(codes::apertures);
    case ItemList::ImageQuality: return labelsOf(codes::imageQualities);
    case ItemList::WhiteBalance: return labelsOf(codes::whiteBalances);
    case ItemList::Metering: return labelsOf(codes::meteringModes);
    case ItemList::Iso: return labelsOf(codes::isoSpeeds);
    // The order is that of the enum ring::PanoramaKind, Ring = 0 and WholeSphere = 1, and the
    // words equal those of panoramaKindName. Keep all three in step.
    case ItemList::PanoramaKind: return {QStringLiteral("Ring"), QStringLiteral("Whole sphere")};
    // Likewise follows ring::LensType and the words of lensTypeName.
    case ItemList::LensType: return {QStringLiteral("Rectilinear"), QStringLiteral("Fisheye")};
    }
    // Reached only by a value outside the enumerators, such as a bad cast; the caller then gets an
    // empty list.
    return {};
}

// A plain scan is enough for so short a table. For example, 101 gives the About menu text, and an
// unknown number gives a null QString, for which isEmpty() is true.
QString loadString(int id)
{
    for (const auto& s : stringTable)
        if (s.id == id)
            return QString::fromUtf8(s.text);
    return {};
}

// Only builds the name, without checking that such a picture exists: 128 gives
// ":/res/icon128.png". The ":/" prefix makes Qt look among the embedded resources instead of on
// disk.
QString iconPath(int resource)
{
    return QStringLiteral(":/res/icon%1.png").arg(resource);
}

}  // namespace quorbel::res
