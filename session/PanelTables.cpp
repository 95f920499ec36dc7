/*
 * Turns positions in the panel's lists into camera codes and back, and builds the texts the panel
 * shows about settings, refusals and the shooting mode. The tables here are constant and no
 * function keeps state, so calls need no order among themselves. The lookups build on each other:
 * exposurePosition searches by asking exposureCode for one position after another, and
 * exposuresText uses both position lookups to put names to stored codes. A lookup that finds
 * nothing answers with an empty optional or -1 rather than an error, and the text builders then
 * fall back to the raw code.
 */
#include "session/PanelTables.h"

#include "camera/AccessLayer.h"
#include "camera/CameraCodes.h"
#include "session/CallResult.h"

namespace quorbel::session {

namespace {

// Works for any table with size() and entries that have a `code`. The empty result past the last
// entry is also what ends the search in exposurePosition.
template <class Table>
std::optional<std::uint32_t> codeAt(const Table& table, int position)
{
    // The sign is tested before the cast, since a negative int turns into a huge unsigned value.
    if (position < 0 || static_cast<std::size_t>(position) >= table.size())
        return std::nullopt;
    return table[static_cast<std::size_t>(position)].code;
}

struct ModeText {
    std::uint32_t mode;
    const char* text;
};

// These two are named because shootingModeDisplay tests for them as well; using the same constants
// in the table keeps each text and its special treatment on the same number.
constexpr std::uint32_t kManualMode = 3;
constexpr std::uint32_t kFullAutoMode = 9;

// Mode 8, and all above 14, are modes Quorbel does not know: they read as "n/a".
constexpr std::array modeTexts{
    ModeText{0, "Apper. Priority"},  ModeText{1, "Shutter Prority"},     ModeText{2, "Program"},
    ModeText{kManualMode, "(Manual Mode"},
    ModeText{4, "BULB Mode"},        ModeText{5, "Auto Depth-of-Field"}, ModeText{6, "Depth-of-Field"},
    ModeText{7, "Auto Depth-of-Field"}, ModeText{kFullAutoMode, "Auto"}, ModeText{10, "Night"},
    ModeText{11, "Sports"},          ModeText{12, "Portrait"},           ModeText{13, "Landscape"},
    ModeText{14, "CloseUp"},
};

}  // namespace

// Each row ties a control to its items and to the function that sends its code, so the row's list
// and setter must belong together. Default positions count from 0: a 4 selects the fifth item. The
// row order is the order of sending, and the aperture row must stay first because exposureList
// falls back to it.
const std::array<ExposureList, 5> exposureLists{{
    {ctl::kAperture, res::ItemList::Aperture, &setAperture, 4, "Aperture"},
    {ctl::kWhiteBalance, res::ItemList::WhiteBalance, &setWhiteBalance, 0, "White Balance"},
    {ctl::kImageQuality, res::ItemList::ImageQuality, &setImageQuality, 4, "Image Quality"},
    {ctl::kMetering, res::ItemList::Metering, &setMeteringMode, 0, "Metering Mode"},
    {ctl::kIso, res::ItemList::Iso, &setIsoSpeed, 0, "ISO Speed"},
}};

// Searches upward from 0 and returns the first match, so if two items shared a code the lower
// position would win. The aperture's position -1, which stands for no selection, is never tried.
int exposurePosition(res::ItemList list, std::uint32_t code)
{
    for (int position = 0; position < 256; ++position) {
        // An empty result means the table has ended, or that the list has no codes here at all, as
        // with Shutter and None; both give -1. The bound of 256 only caps the loop.
        const std::optional<std::uint32_t> at = exposureCode(list, position);
        if (!at)
            return -1;
        if (*at == code)
            return position;
    }
    return -1;
}

int shutterPosition(std::uint32_t code)
{
    for (std::size_t i = 0; i < codes::shutterSpeeds.size(); ++i)
        if (codes::shutterSpeeds[i].code == code)
            return static_cast<int>(i);
    return -1;
}

QString exposuresText(const shoot::ShootExposures& e)
{
    // The labels and the codes come from different tables, so a position found among the codes is
    // still checked against the number of labels. A code without a label is written in
    // hexadecimal: 255 reads "code 0xff".
    const auto label = [](res::ItemList list, std::uint32_t code) {
        const int position = exposurePosition(list, code);
        const QStringList labels = res::itemLabels(list);
        return position >= 0 && position < labels.size() ? labels[position].trimmed()
                                                         : QStringLiteral("code 0x%1").arg(code, 0, 16);
    };
    // Indexed by slot in the same order as e.used and e.shutters: index 0 is -2, index 2 the base.
    static constexpr std::array<const char*, 5> slotNames{"-2", "-1", "base", "+1", "+2"};
    const auto speed = [](std::uint32_t code) {
        const int position = shutterPosition(code);
        return position >= 0 ? QString::fromUtf8(codes::shutterSpeeds[std::size_t(position)].label)
                             : QStringLiteral("code %1").arg(code);
    };
    // Only ticked slots are named. Where the record keeps its shutters each also gets its own
    // speed, as in "-2 at 1/40"; otherwise the slot name stands alone.
    QStringList ticked;
    for (std::size_t slot = 0; slot < e.used.size(); ++slot)
        if (e.used[slot])
            ticked << (e.keepsShutters() ? QStringLiteral("%1 at %2").arg(QLatin1String(slotNames[slot]), speed(e.shutters[slot]))
                                         : QLatin1String(slotNames[slot]));
    const QString baseText = speed(e.baseShutter);
    // The three single arg calls fill %1 to %3 in turn; the last call takes four strings and fills
    // %4 to %7 together, so their order must follow the text.
    return QStringLiteral("base %1, step %2, %3; %4, ISO %5, %6, %7")
        .arg(baseText)
        .arg(e.step)
        .arg(ticked.isEmpty() ? QStringLiteral("no slot ticked") : QStringLiteral("slots ") + ticked.join(QStringLiteral(", ")))
        .arg(label(res::ItemList::Aperture, e.aperture), label(res::ItemList::Iso, e.iso),
             label(res::ItemList::WhiteBalance, e.whiteBalance), label(res::ItemList::ImageQuality, e.quality));
}

// The array's size is fixed at 35 here and in the header. A row added needs both numbers raised; a
// row removed without lowering them would leave a last entry with control 0 and a null text.
const std::array<ControlTip, 35> controlTips{{
    {ctl::kOk, "Close Quorbel; a run going is asked about first"},
    {ctl::kShutterMinus2, "Shutter speed of picture -2: two steps from the base"},
    {ctl::kShutterMinus1, "Shutter speed of picture -1: one step from the base"},
    {ctl::kShutterBase, "The base shutter speed: set on the camera at once; the other four lists move by the step"},
    {ctl::kShutterPlus1, "Shutter speed of picture +1: one step from the base"},
    {ctl::kShutterPlus2, "Shutter speed of picture +2: two steps from the base"},
    {ctl::kUseMinus2, "Shoot picture -2 in each pass of a set"},
    {ctl::kUseMinus1, "Shoot picture -1 in each pass of a set"},
    {ctl::kUseBase, "Shoot the base picture in each pass of a set"},
    {ctl::kUsePlus1, "Shoot picture +1 in each pass of a set"},
    {ctl::kUsePlus2, "Shoot picture +2 in each pass of a set"},
    {ctl::kStepSize, "Step: how many positions of the shutter list lie between the bracket's speeds, each position a "
                     "third of a stop; the next choice of the base speed uses it"},
    {ctl::kAperture, "Aperture, set on the camera at once"},
    {ctl::kImageQuality, "Image size and quality, set on the camera at once"},
    {ctl::kWhiteBalance, "White balance, set on the camera at once"},
    {ctl::kMetering, "Metering mode, set on the camera at once"},
    {ctl::kIso, "ISO speed, set on the camera at once"},
    {ctl::kStatusLog, "What happened, the newest line last"},
    {ctl::kCapture, "Shoot a bracketed set at the highlighted position (Ctrl+Return); with Time Lapse ticked, a run "
                    "of sets from one place, and Stop ends it"},
    {ctl::kTimeLapse, "Capture shoots a time lapse: a number of sets from one place, one every interval"},
    {ctl::kIntervalMinutes, "Minutes from the start of one set of the time lapse to the start of the next"},
    {ctl::kShotCount, "How many sets the time lapse shoots"},
    {ctl::kIntervalSeconds, "Seconds from the start of one set of the time lapse to the start of the next, added to "
                            "the minutes"},
    {ctl::kCameraMode, "The camera's shooting mode, as read at start-up"},
    {ctl::kLensSpin, "Lens focal length up or down"},
    {ctl::kLens, "Focal length of the lens in mm: the ring shows how many positions a full turn needs with it"},
    {ctl::kImageNo, "How many positions a full turn needs with this lens"},
    {ctl::kPreviewFrame, "The ring of positions, each next one to the left; the highlighted frame is where the next "
                         "press shoots. Drag to turn the view; double-click to open it in a window of its own"},
    {ctl::kPreviousImage, "Highlight the position before, to the right"},
    {ctl::kNextImage, "Highlight the next position, to the left"},
    {ctl::kPause, "Has no effect"},
    {ctl::kNewPanorama, "Begin an empty ring at its first position; what is shot stays in the folder (Ctrl+N)"},
    {ctl::kMakePanorama, "Make the HDR panorama of the ring's sets with Hugin's tools (Ctrl+M)"},
    {ctl::kPanoramaProgress, "How far Make Panorama has come"},
    {ctl::kCancelPanorama, "Stop making the panorama"},
}};

// A control that is none of the five lists gets the aperture's entry, so callers must pass an
// exposure list's control.
const ExposureList& exposureList(int control)
{
    for (const auto& l : exposureLists)
        if (l.control == control)
            return l;
    return exposureLists.front();
}

std::optional<std::uint32_t> exposureCode(res::ItemList list, int position)
{
    switch (list) {
    case res::ItemList::Aperture:
        // Only exactly -1 counts as no selection; any other position outside the table, here or in
        // the other lists, gives no code.
        return position == -1 ? std::optional(codes::kApertureNoSelection) : codeAt(codes::apertures, position);
    case res::ItemList::ImageQuality: return codeAt(codes::imageQualities, position);
    case res::ItemList::WhiteBalance: return codeAt(codes::whiteBalances, position);
    case res::ItemList::Metering: return codeAt(codes::meteringModes, position);
    case res::ItemList::Iso: return codeAt(codes::isoSpeeds, position);
    case res::ItemList::Shutter:
    case res::ItemList::None: break;
    }
    return std::nullopt;
}

std::array<int, 5> bracketPositions(int base, int step)
{
    // Worked out in 64 bits: a step typed as a huge number must not wrap back into the list.
    constexpr std::array<long long, 5> factor{2, 1, 0, -1, -2};
    const long long last = static_cast<long long>(codes::shutterSpeeds.size()) - 1;
    std::array<int, 5> out{};
    for (std::size_t slot = 0; slot < out.size(); ++slot) {
        // Slot -2 takes the factor 2 and slot +2 the factor -2. With base 3 and step 2 the
        // positions are 7, 5, 3, 1 and -1: the last falls before the list and so shows no entry.
        const long long p = base + factor[slot] * step;
        out[slot] = p >= 0 && p <= last ? static_cast<int>(p) : -1;
    }
    // The base is handed back as it came, even when it lies outside the list and the loop had made
    // it -1.
    out[kBaseSlot] = base;
    return out;
}

QString refusedLine(const QString& setting, const QString& value, SdkError result, const QString& detail)
{
    // Blank detail counts as none, so the line always falls back to the result's own text instead
    // of ending after the colon.
    const QString reason = detail.trimmed().isEmpty() ? QString::fromUtf8(sdkErrorText(result)) : refusalReason(setting, detail);
    return QStringLiteral("Camera refused %1 %2: %3").arg(setting, value, reason);
}

// The header's extern declarations give these constants external linkage, which a const at
// namespace scope would otherwise lack. They are built during static initialisation, so another
// source file's static initialisers must not rely on them.
const QString kFirstLogLine = QStringLiteral("Initalized Application...");
const QString kUnknownModeLine = QStringLiteral("Error: Could not detect camera mode");
const QString kFullAutoWarning = QStringLiteral(
    "This program is used to set camera values,\n therefore it should be in a manual mode. \n Please restart the "
    "camera in an appropriate mode");

// Only Manual keeps the shutter speed a set sends; in every other mode the camera may choose its own.
ModeDisplay shootingModeDisplay(std::optional<std::uint32_t> mode)
{
    // A mode that could not be read and a mode that is not in the table both show "n/a", but only
    // the first asks for LogUnknown. The second carries a note with the number instead: mode 8
    // gives "code 8".
    if (!mode)
        return {QStringLiteral("n/a"), ModeDisplay::Then::LogUnknown, {}};
    for (const auto& m : modeTexts) {
        if (m.mode != *mode)
            continue;
        const QString text = QString::fromUtf8(m.text);
        // Full auto gets both the warning and the note, Manual neither, and the other listed modes
        // the note alone.
        return {text, m.mode == kFullAutoMode ? ModeDisplay::Then::WarnFullAuto : ModeDisplay::Then::Nothing,
                m.mode == kManualMode
                    ? QString()
                    : QStringLiteral("Camera mode \"%1\": the camera may ignore the shutter speeds a set sends; "
                                     "Manual keeps them")
                          .arg(text)};
    }
    return {QStringLiteral("n/a"), ModeDisplay::Then::Nothing,
            QStringLiteral("The camera is in a mode Quorbel does not know (code %1): it may ignore the shutter "
                           "speeds a set sends; Manual keeps them")
                .arg(*mode)};
}

}  // namespace quorbel::session
