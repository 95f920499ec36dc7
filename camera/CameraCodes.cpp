/*
 * Pairs each setting's labels with the camera's codes and turns codes back into seconds,
 * f-numbers, ISO values, quality flags and names. The number conversions search their table first
 * and fall back on the formula of the scale; the name lookups fall back on a fixed name. The
 * tables are constant and no function keeps state.
 */
#include "camera/CameraCodes.h"

#include <cmath>

namespace quorbel::codes {

// A row's position is the index shutterIndexToTv takes, so moving a row changes which code a list
// position gives. The count is written by hand: one row too few would leave a last entry with a
// null label and code 0. The fractions divide by a double because 1 / 4 in integers is 0.
const std::array<ShutterSpeed, 52> shutterSpeeds{{
    {"30\"", 0x10, 30.0},    {"25\"", 0x13, 25.0},    {"20\"", 0x14, 20.0},    {"15\"", 0x18, 15.0},
    {"13\"", 0x1B, 13.0},    {"10\"", 0x1C, 10.0},    {"8\"", 0x20, 8.0},      {"6\"", 0x24, 6.0},
    {"5\"", 0x25, 5.0},      {"4\"", 0x28, 4.0},      {"3\"2", 0x2B, 3.2},     {"2\"5", 0x2D, 2.5},
    // "2\"" is a whole stop: whole stops carry 16 + 8 per stop, so 0x30.
    {"2\"", 0x30, 2.0},      {"1\"6", 0x33, 1.6},     {"1\"3", 0x35, 1.3},     {"1\"", 0x38, 1.0},
    {"0\"8", 0x3B, 0.8},     {"0\"6", 0x3D, 0.6},     {"0\"5", 0x40, 0.5},     {"0\"4", 0x43, 0.4},
    {"0\"3", 0x44, 0.3},     {"1/4", 0x48, 1 / 4.0},  {"1/5", 0x4B, 1 / 5.0},  {"1/6", 0x4C, 1 / 6.0},
    {"1/8", 0x50, 1 / 8.0},  {"1/10", 0x53, 1 / 10.0}, {"1/13", 0x55, 1 / 13.0}, {"1/15", 0x58, 1 / 15.0},
    {"1/20", 0x5B, 1 / 20.0}, {"1/25", 0x5D, 1 / 25.0}, {"1/30", 0x60, 1 / 30.0}, {"1/40", 0x63, 1 / 40.0},
    {"1/50", 0x64, 1 / 50.0}, {"1/60", 0x68, 1 / 60.0}, {"1/80", 0x6B, 1 / 80.0}, {"1/100", 0x6D, 1 / 100.0},
    {"1/125", 0x70, 1 / 125.0}, {"1/160", 0x73, 1 / 160.0}, {"1/200", 0x75, 1 / 200.0}, {"1/250", 0x78, 1 / 250.0},
    {"1/320", 0x7B, 1 / 320.0}, {"1/400", 0x7D, 1 / 400.0}, {"1/500", 0x80, 1 / 500.0}, {"1/640", 0x83, 1 / 640.0},
    {"1/800", 0x85, 1 / 800.0}, {"1/1000", 0x88, 1 / 1000.0}, {"1/1250", 0x8B, 1 / 1250.0},
    {"1/1600", 0x8D, 1 / 1600.0}, {"1/2000", 0x90, 1 / 2000.0}, {"1/2500", 0x93, 1 / 2500.0},
    {"1/3200", 0x95, 1 / 3200.0}, {"1/4000", 0x98, 1 / 4000.0},
}};

const std::array<Aperture, 18> apertures{{
    {"F3.5", 0x24, 3.5}, {"F4.0", 0x28, 4.0}, {"F4.5", 0x2B, 4.5},
    // Between F4.5 (0x2B) and F5.6 (0x30) on the same third-stop scale.
    {"F5.0", 0x2D, 5.0},
    {"F5.6", 0x30, 5.6}, {"F6.3", 0x33, 6.3}, {"F7.1", 0x35, 7.1}, {"F8.0", 0x38, 8.0},
    {"F9.0", 0x3B, 9.0}, {"F10", 0x3D, 10.0}, {"F11", 0x40, 11.0}, {"F13", 0x44, 13.0},
    {"F14", 0x45, 14.0}, {"F16", 0x48, 16.0}, {"F18", 0x4B, 18.0}, {"F20", 0x4D, 20.0},
    {"F22", 0x50, 22.0}, {" ", 0x53, 25.0},
}};

const std::array<Choice, 8> imageQualities{{
    {"Small normal", 0x02120000}, {"Small fine", 0x02130000},  {"Medium normal", 0x01120000},
    {"Medium fine", 0x01130000},  {"Large Normal", 0x00120000}, {"Large fine", 0x00130000},
    {"Large RAW", 0x00640013},    {"RAW", 0x00640F0F},
}};

const std::array<Choice, 8> whiteBalances{{
    {"Auto", 0}, {"Daylight", 1}, {"Shade", 8}, {"Cloudy", 2},
    {"Tugsten", 3}, {"White Fluoresent", 4}, {"Flash", 5}, {"Custom", 6},
}};

const std::array<Choice, 3> meteringModes{{
    {"Evaluative", 3}, {" Partial", 4}, {" Center-weighted", 5},
}};

const std::array<IsoSpeed, 5> isoSpeeds{{
    {"100", 0x48, 100}, {"200", 0x50, 200}, {"400", 0x58, 400}, {"800", 0x60, 800}, {"1600", 0x68, 1600},
}};

std::uint32_t shutterIndexToTv(std::int32_t index)
{
    const auto i = static_cast<std::uint32_t>(index);
    // A negative index has become a huge unsigned number, so one test covers both ends: -1 is
    // 4294967295 here and gives 0, while 0 gives 0x10.
    return i < shutterSpeeds.size() ? shutterSpeeds[i].code : 0;
}

// The table goes first because its nominal times differ from the exact scale: 0x38 is 1 second
// there, but 30 / 2^5 = 0.9375 by the formula. A code outside it, such as 0x08, gives 30 * 2 = 60
// seconds.
double shutterSeconds(std::uint32_t code)
{
    for (const auto& s : shutterSpeeds)
        if (s.code == code)
            return s.seconds;
    // Eight steps a stop, 0x10 being 30 seconds.
    return 30.0 * std::exp2(-(static_cast<double>(code) - 0x10) / 8.0);
}

// Code 0x20 is not in the table and gives 2^(24 / 16), about f/2.83.
double apertureFNumber(std::uint32_t code)
{
    for (const auto& a : apertures)
        if (a.code == code)
            return a.fNumber;
    // Eight steps a stop, 0x08 being f/1.0; each stop multiplies the f-number by the square root of 2.
    return std::exp2((static_cast<double>(code) - 0x08) / 16.0);
}

int isoValue(std::uint32_t code)
{
    for (const auto& s : isoSpeeds)
        if (s.code == code)
            return s.iso;
    // Eight steps a stop, 0x48 being ISO 100: 0x4B gives 100 * 2^(3 / 8) = 129.7, rounded to 130.
    return static_cast<int>(std::lround(100.0 * std::exp2((static_cast<double>(code) - 0x48) / 8.0)));
}

QualityInfo qualityInfo(std::uint32_t code)
{
    const std::uint32_t format = (code >> 16) & 0xFF;
    const int size = static_cast<int>((code >> 24) & 0x3);
    if (format == 0x64) {
        // Raw; the low half tells whether a JPEG is recorded beside it (0x0F0F means none).
        const bool withJpeg = (code & 0xFFFF) != 0x0F0F;
        // The size comes from the low half here, not from the top byte. The remainder folds 3 onto
        // 0: 0x00640F0F has 0x0F there, whose low two bits are 3, so it counts as Large.
        return {static_cast<int>((code >> 8) & 0x3) % 3, withJpeg, (code & 0xFF) == 0x13, true};
    }
    return {size % 3, true, format == 0x13, false};
}

const char* whiteBalanceName(std::uint32_t code)
{
    for (const auto& c : whiteBalances)
        if (c.code == code)
            return c.label;
    return "Auto";
}

const char* meteringName(std::uint32_t code)
{
    // Some labels in the table begin with a space; the name skips it by pointing one character
    // into the same literal.
    for (const auto& c : meteringModes)
        if (c.code == code)
            return c.label[0] == ' ' ? c.label + 1 : c.label;
    return "Evaluative";
}

}  // namespace quorbel::codes
