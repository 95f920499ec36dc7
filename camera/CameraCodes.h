#pragma once
// The camera's own codes for each exposure setting, in the order the control panel lists them.
// One table per setting; the panel's lists and the simulated camera both read them.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace quorbel::codes {

struct ShutterSpeed {
    const char* label;      // as the list shows it; a double quote is the sign for seconds
    std::uint32_t code;
    double seconds;
};

struct Aperture {
    const char* label;
    std::uint32_t code;
    double fNumber;
};

struct Choice {
    const char* label;
    std::uint32_t code;
};

struct IsoSpeed {
    const char* label;
    std::uint32_t code;
    int iso;
};

extern const std::array<ShutterSpeed, 52> shutterSpeeds;
extern const std::array<Aperture, 18> apertures;
extern const std::array<Choice, 8> imageQualities;
extern const std::array<Choice, 8> whiteBalances;
extern const std::array<Choice, 3> meteringModes;
extern const std::array<IsoSpeed, 5> isoSpeeds;

// Code sent when the aperture list shows no entry.
constexpr std::uint32_t kApertureNoSelection = 0x30;

// The shutter code of a position in the shutter list; 0 for any position outside it.
std::uint32_t shutterIndexToTv(std::int32_t index);

// What a code means physically, for codes outside the tables too (the scales run in thirds of a
// stop: 8 steps a stop). Used by the simulated camera to expose its pictures.
double shutterSeconds(std::uint32_t code);
double apertureFNumber(std::uint32_t code);
int isoValue(std::uint32_t code);

// Image quality codes: size 0 Large, 1 Medium, 2 Small; RAW codes also or only record raw data.
struct QualityInfo {
    int size;          // 0 Large, 1 Medium, 2 Small
    bool jpeg;         // a JPEG is recorded
    bool fine;         // finer JPEG compression
    bool raw;          // raw data is recorded
};
QualityInfo qualityInfo(std::uint32_t code);

const char* whiteBalanceName(std::uint32_t code);
const char* meteringName(std::uint32_t code);

}  // namespace quorbel::codes
