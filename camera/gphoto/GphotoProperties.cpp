/*
 * Translates between numeric codes for camera settings and the texts a libgphoto2 camera uses for
 * them. Towards the camera, chooseValue turns a code into an index in the camera's list of
 * choices: exposure values are parsed and compared as numbers, names go through synonym tables,
 * and quality texts are split into words and scored. In the other direction shootingModeCode finds
 * the code for a mode's text. Matching by name compares normalised text with the table entries as
 * they stand, so entries must be written in that form. Unreadable text gives an empty or fallback
 * result.
 */
#include "camera/gphoto/GphotoProperties.h"

#include "camera/CameraCodes.h"
#include "camera/CameraSdk.h"

#include <gphoto2/gphoto2-port-result.h>
#include <gphoto2/gphoto2-result.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>

namespace quorbel::gphoto {

namespace {

// Half of a third of a stop, a usual step between exposure settings, so a rounded label still
// finds its value and the next setting stays out of reach.
constexpr double kSixthOfAStop = 1.0 / 6.0;

// Lower case, letters and digits only: "Center-weighted avg" and "centerweightedavg" are one.
std::string normalised(std::string_view text)
{
    std::string out;
    for (const char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Accepts a text only if all of it, blanks at the ends aside, is one finite number above zero.
// Callers divide by the result or take its logarithm, so zero must not get through.
std::optional<double> parseNumber(std::string_view text)
{
    text = trimmed(text);
    if (text.empty())
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the check of `end` refuses "5.6
    // mm"; it also reads "inf" and "nan", which isfinite keeps out.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

// `prefix` must be lower case already, since only the text is lowered; the length test keeps
// text[i] in range.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// The choice whose value lies nearest `wanted` on a logarithmic scale, within `limit` stops.
template <typename Parse>
std::optional<std::size_t> nearestWithin(const std::vector<std::string>& choices, double wanted, double stopsPerDoubling,
                                         Parse parse)
{
    std::optional<std::size_t> best;
    // Starting at the limit makes one comparison serve both as the range test and as the search
    // for the nearest; the tiny addition admits a distance of exactly a sixth despite rounding.
    double bestDistance = kSixthOfAStop + 1e-9;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const auto value = parse(choices[i]);
        if (!value)
            continue;
        // For a wanted 1/40 s, a choice of "1/45" is log2(45/40) = 0.170 stops away, just over the
        // limit of 0.167, while "0.025" is at 0.
        const double distance = std::abs(std::log2(*value / wanted)) * stopsPerDoubling;
        if (distance <= bestDistance) {
            if (!best || distance < bestDistance)
                best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// The first of `names`, in their order, that one of the choices spells.
std::optional<std::size_t> firstNamed(const std::vector<std::string>& choices, std::initializer_list<const char*> names)
{
    // The outer loop runs over the names, so their order outranks the camera's: with choices
    // "Manual" and "Custom" and the names custom, manual, the answer is index 1.
    for (const char* name : names)
        for (std::size_t i = 0; i < choices.size(); ++i)
            if (normalised(choices[i]) == name)
                return i;
    return std::nullopt;
}

struct Synonyms {
    std::uint32_t code;
    std::initializer_list<const char*> names;  // normalised, most fitting first
};

// Rows are found by comparing codes, not by position, so they may stand in any order; each code
// has one row, as byName stops at the first.
const std::array<Synonyms, 8> whiteBalanceNames{{
    {0, {"auto", "automatic", "awb", "autowhitebalance"}},
    {1, {"daylight", "sunny", "directsunlight", "finedaylight"}},
    {8, {"shade", "shadow"}},
    {2, {"cloudy", "overcast"}},
    {3, {"tungsten", "incandescent", "tungstenlight"}},
    {4, {"whitefluorescent", "fluorescentwhite", "coolwhitefluorescent", "fluorescent"}},
    {5, {"flash", "speedlight"}},
    {6, {"custom", "manual", "preset", "custom1", "manual1", "preset1"}},
}};

const std::array<Synonyms, 3> meteringNames{{
    {3, {"evaluative", "matrix", "multisegment", "multispot", "multi", "pattern"}},
    {4, {"partial"}},
    {5, {"centerweighted", "centerweightedaverage", "centerweightedavg", "centreweighted", "centreweightedaverage"}},
}};

// Codes of the shooting-mode display, with the names cameras give those modes.
const std::array<Synonyms, 13> modeNames{{
    {0, {"av", "a", "aperturepriority", "aperturepriorityae", "aperture", "apperpriority"}},
    {1, {"tv", "s", "shutterpriority", "shutterpriorityae", "shutter", "shutterprority"}},
    {3, {"m", "manual", "manualmode"}},
    {4, {"bulb", "b", "bulbmode"}},
    {5, {"adep", "autodepthoffield"}},
    {6, {"dep", "depthoffield"}},
    {9, {"auto", "green", "fullauto", "intelligentauto", "sceneintelligentauto", "automatic", "automaticnoflash",
         "autonoflash"}},
    {10, {"night", "nightportrait", "nightscene", "nightlandscape"}},
    {11, {"sports", "sport", "action"}},
    {12, {"portrait"}},
    {13, {"landscape"}},
    {14, {"closeup", "macro"}},
    {kModeProgram, {"p", "program", "programae", "programauto"}},
}};

template <std::size_t N>
std::optional<std::size_t> byName(const std::array<Synonyms, N>& table, std::uint32_t code,
                                  const std::vector<std::string>& choices)
{
    for (const auto& row : table)
        if (row.code == code)
            return firstNamed(choices, row.names);
    return std::nullopt;
}

// What an image-quality choice says about the picture; unstated parts stay empty.
struct QualityWords {
    bool raw = false;
    bool reducedRaw = false;              // a smaller raw format (sRAW, mRAW)
    bool jpeg = false;
    std::optional<int> size;              // 0 Large, 1 Medium, 2 Small
    std::optional<int> compression;       // 0 fine, 1 normal, 2 basic
};

// Splits the choice into lower-case words at every character that is not a letter or digit and
// lets each word set what it implies. "NEF+Fine" gives raw, jpeg and compression 0, with size left
// empty. A later word overrides an earlier one on size or compression.
QualityWords qualityWords(std::string_view choice)
{
    QualityWords w;
    std::string token;
    auto take = [&w](const std::string& t) {
        if (t.empty())
            return;
        static const std::array rawNames{"raw", "nef", "cr2", "cr3", "crw", "arw", "orf", "rw2", "pef", "dng", "raf"};
        for (const char* r : rawNames)
            if (t == r)
                w.raw = true;
        // Compared as whole words, so "sraw" is a reduced raw and not also the "s" of a small
        // JPEG.
        if (t == "sraw" || t == "mraw" || t == "s1raw" || t == "m1raw" || t == "m2raw") {
            w.raw = true;
            w.reducedRaw = true;
        }
        if (t == "jpeg" || t == "jpg")
            w.jpeg = true;
        // A compression or size word implies a JPEG by itself, so "Large Fine" needs no "JPEG" in
        // it.
        if (t == "fine" || t == "superfine" || t == "extrafine") {
            w.jpeg = true;
            w.compression = 0;
        } else if (t == "normal" || t == "standard" || t == "std") {
            w.jpeg = true;
            w.compression = 1;
        } else if (t == "basic") {
            w.jpeg = true;
            w.compression = 2;
        }
        if (t == "large" || t == "l") {
            w.jpeg = true;
            w.size = 0;
        } else if (t == "medium" || t == "m" || t == "m1" || t == "m2") {
            w.jpeg = true;
            w.size = 1;
        } else if (t == "small" || t == "s" || t == "s1" || t == "s2" || t == "s3") {
            w.jpeg = true;
            w.size = 2;
        }
    };
    for (const char c : choice) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            token += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            take(token);
            token.clear();
        }
    }
    take(token);
    return w;
}

// Drops the choices that contradict the wanted quality, then prefers the one that states most
// about itself. A missing size or compression is no contradiction: for a large fine JPEG, "JPEG"
// scores 0, "Fine" 1 and "Large Fine JPEG" 2, so the last wins.
std::optional<std::size_t> chooseQuality(std::uint32_t code, const std::vector<std::string>& choices)
{
    if (std::none_of(codes::imageQualities.begin(), codes::imageQualities.end(),
                     [code](const auto& q) { return q.code == code; }))
        return std::nullopt;
    const codes::QualityInfo wanted = codes::qualityInfo(code);
    const int wantedCompression = wanted.fine ? 0 : 1;

    std::optional<std::size_t> best;
    int bestScore = -1;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const QualityWords w = qualityWords(choices[i]);
        // Both flags have to agree: a choice of raw with JPEG does not stand in for raw alone, and
        // reduced raw is refused for every code.
        if (w.raw != wanted.raw || w.reducedRaw || w.jpeg != wanted.jpeg)
            continue;
        if (w.size && *w.size != wanted.size)
            continue;
        if (w.compression && *w.compression != wantedCompression)
            continue;
        const int score = (w.size ? 1 : 0) + (w.compression ? 1 : 0);
        // The start at -1 lets a choice that scores 0 count, and the strict comparison keeps the
        // first among equals.
        if (score > bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

}  // namespace

// The arrays are static because the returned span only points into them.
std::span<const char* const> settingNames(std::uint32_t property)
{
    static const std::array<const char*, 1> shutter{"shutterspeed"};
    static const std::array<const char*, 2> aperture{"aperture", "f-number"};
    static const std::array<const char*, 1> iso{"iso"};
    static const std::array<const char*, 1> whiteBalance{"whitebalance"};
    static const std::array<const char*, 2> quality{"imageformat", "imagequality"};
    static const std::array<const char*, 2> metering{"meteringmode", "exposuremetermode"};
    static const std::array<const char*, 2> mode{"autoexposuremode", "expprogram"};
    switch (property) {
    case prop::ShutterSpeed: return shutter;
    case prop::Aperture: return aperture;
    case prop::IsoSpeed: return iso;
    case prop::WhiteBalance: return whiteBalance;
    case prop::ImageQuality: return quality;
    case prop::MeteringMode: return metering;
    case prop::ShootingMode: return mode;
    default: return {};
    }
}

const char* settingTitle(std::uint32_t property)
{
    switch (property) {
    case prop::ShutterSpeed: return "shutter speed";
    case prop::Aperture: return "aperture";
    case prop::IsoSpeed: return "ISO speed";
    case prop::WhiteBalance: return "white balance";
    case prop::ImageQuality: return "image quality";
    case prop::MeteringMode: return "metering mode";
    case prop::ShootingMode: return "shooting mode";
    default: return "setting";
    }
}

// The generic lambda serves each table whose rows have a code and a label. Shooting modes are not
// looked up here, so they read as numbers: code 3 gives "code 0x3".
std::string codeText(std::uint32_t property, std::uint32_t code)
{
    auto labelIn = [code](const auto& table) -> std::optional<std::string> {
        for (const auto& row : table)
            if (row.code == code)
                return std::string(trimmed(row.label));
        return std::nullopt;
    };
    std::optional<std::string> text;
    switch (property) {
    case prop::ShutterSpeed: text = labelIn(codes::shutterSpeeds); break;
    case prop::Aperture: text = labelIn(codes::apertures); break;
    case prop::IsoSpeed:
        if (auto iso = labelIn(codes::isoSpeeds))
            text = "ISO " + *iso;
        break;
    case prop::WhiteBalance: text = labelIn(codes::whiteBalances); break;
    case prop::ImageQuality: text = labelIn(codes::imageQualities); break;
    case prop::MeteringMode: text = labelIn(codes::meteringModes); break;
    default: break;
    }
    if (text && !text->empty())
        return *text;
    // At most 7 characters of prefix, 8 hex digits and the closing null, 16 in all, so 24 is
    // enough.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "code 0x%X", static_cast<unsigned>(code));
    return buffer;
}

// Strips blanks, then a unit, then settles the seconds sign, and only then looks for a fraction,
// so that "1/40 s" loses its s before 40 is parsed: 1 / 40 = 0.025. Text that is no number, such
// as "Bulb", makes the result empty.
std::optional<double> parseSeconds(std::string_view text)
{
    std::string t(trimmed(text));
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* unit : {"sec", "s"}) {
        const std::string_view u(unit);
        if (t.size() > u.size() && t.compare(t.size() - u.size(), u.size(), u) == 0) {
            t.erase(t.size() - u.size());
            break;
        }
    }
    // The seconds sign, as in 30" or 2"5.
    if (const auto q = t.find('"'); q != std::string::npos) {
        // At the end the sign is a mere unit and goes (30" is 30); inside it stands for the
        // decimal point (2"5 is 2.5).
        if (q + 1 == t.size())
            t.erase(q);
        else
            t[q] = '.';
    }
    if (const auto slash = t.find('/'); slash != std::string::npos) {
        const auto numerator = parseNumber(std::string_view(t).substr(0, slash));
        const auto denominator = parseNumber(std::string_view(t).substr(slash + 1));
        if (!numerator || !denominator)
            return std::nullopt;
        return *numerator / *denominator;
    }
    return parseNumber(t);
}

std::optional<double> parseFNumber(std::string_view text)
{
    text = trimmed(text);
    // "f/" is tried before "f": the other way round "f/5.6" would leave "/5.6", which is no
    // number.
    if (startsWithNoCase(text, "f/"))
        text.remove_prefix(2);
    else if (startsWithNoCase(text, "f"))
        text.remove_prefix(1);
    return parseNumber(text);
}

std::optional<int> parseIso(std::string_view text)
{
    text = trimmed(text);
    // The second trim is needed because from_chars does not skip the blank in "ISO 100".
    if (startsWithNoCase(text, "iso"))
        text = trimmed(text.substr(3));
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0)
        return std::nullopt;
    return value;
}

std::optional<std::size_t> chooseValue(std::uint32_t property, std::uint32_t code, const std::vector<std::string>& choices)
{
    switch (property) {
    case prop::ShutterSpeed:
        for (const auto& s : codes::shutterSpeeds)
            if (s.code == code)
                return nearestWithin(choices, s.seconds, 1.0, [](const std::string& c) { return parseSeconds(c); });
        return std::nullopt;
    case prop::Aperture:
        // An f-number doubles every two stops.
        for (const auto& a : codes::apertures)
            if (a.code == code)
                return nearestWithin(choices, a.fNumber, 2.0, [](const std::string& c) { return parseFNumber(c); });
        return std::nullopt;
    case prop::IsoSpeed:
        // ISO must match exactly: "125" is not taken for 100. An unreadable choice parses to
        // empty, which equals no number, and is passed by.
        for (const auto& s : codes::isoSpeeds)
            if (s.code == code)
                for (std::size_t i = 0; i < choices.size(); ++i)
                    if (parseIso(choices[i]) == s.iso)
                        return i;
        return std::nullopt;
    case prop::WhiteBalance: return byName(whiteBalanceNames, code, choices);
    case prop::MeteringMode: return byName(meteringNames, code, choices);
    case prop::ImageQuality: return chooseQuality(code, choices);
    default: return std::nullopt;
    }
}

// This table is searched by name, so a name may stand in one row only, or the earlier row would
// win. "Aperture Priority" becomes "aperturepriority" and gives 0; text without a match, empty
// text included, gives kModeWithoutText.
std::uint32_t shootingModeCode(std::string_view modeText)
{
    const std::string name = normalised(modeText);
    for (const auto& row : modeNames)
        for (const char* n : row.names)
            if (name == n)
                return row.code;
    return kModeWithoutText;
}

bool deleteAfterDownload(Storage storage, std::string_view captureTarget)
{
    // A known storage decides alone; the capture target is consulted only for Storage::None.
    switch (storage) {
    case Storage::Card:
    case Storage::ReadOnly: return false;
    case Storage::Internal: return true;
    case Storage::None: break;
    }
    // Outside every storage: kept in the camera's working memory when the camera says it
    // captures there; otherwise nothing is known and the file is left alone.
    const std::string target = normalised(captureTarget);
    // Tested first because a text such as "Memory card" also contains "memory", which would allow
    // the deletion below.
    if (target.find("card") != std::string::npos)
        return false;
    return target.find("ram") != std::string::npos || target.find("internal") != std::string::npos
           || target.find("memory") != std::string::npos;
}

bool isBusy(int result) { return result == GP_ERROR_CAMERA_BUSY; }

// Every other result, busy among them, gives false, so no result satisfies both this and isBusy.
bool mayBeDisconnected(int result)
{
    switch (result) {
    case GP_ERROR_IO:
    case GP_ERROR_IO_READ:
    case GP_ERROR_IO_WRITE:
    case GP_ERROR_IO_UPDATE:
    case GP_ERROR_IO_USB_FIND:
    case GP_ERROR_TIMEOUT:
        return true;
    default:
        return false;
    }
}

}  // namespace quorbel::gphoto
