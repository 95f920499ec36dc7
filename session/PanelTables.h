#pragma once
// The control panel's fixed choices as data: the exposure lists and the defaults sent at start,
// the shutter defaults, the bracket layout, the shooting-mode texts, the controls that need a
// camera, and the minimised icon's place. No widget here.

#include "camera/CameraSdk.h"
#include "res/ControlNumbers.h"
#include "res/DialogTemplate.h"
#include "shoot/ShootTypes.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace quorbel::session {

// One of the five exposure lists: its control, the table its items come from and the setter
// that sends its code.
struct ExposureList {
    int control;
    res::ItemList items;
    SdkError (*send)(CameraRef camera, std::uint32_t code);
    int defaultPosition;
    const char* setting;   // how the log names the setting
};

// In the order their defaults are sent at start: aperture, white balance, image quality,
// metering, ISO.
extern const std::array<ExposureList, 5> exposureLists;
const ExposureList& exposureList(int control);

// The code of a position in an exposure list. The aperture list with no entry selected sends
// F5.6's code; the other lists then send nothing.
std::optional<std::uint32_t> exposureCode(res::ItemList list, int position);

// The position of `code` in an exposure list, or -1 when no item has it.
int exposurePosition(res::ItemList list, std::uint32_t code);
// The position of a shutter code in the shutter list, or -1.
int shutterPosition(std::uint32_t code);
// A panorama's exposures as the log says them: "base 1/40, step 2, slots -2, base, +2; F5.6,
// ISO 100, Auto, Large Normal".
QString exposuresText(const shoot::ShootExposures& exposures);

// A refused setting as the log says it: "Camera refused ISO Speed 1600: the camera is busy".
// The back-end's own words about the refusal, when it gave any, stand for the result's text.
QString refusedLine(const QString& setting, const QString& value, SdkError result, const QString& detail = {});

// Shutter lists of the five bracket slots (-2, -1, base, +1, +2), their "Use:" boxes, and the
// positions they start at.
constexpr std::array<int, 5> shutterControls = ctl::shutterLists;
constexpr std::array<int, 5> useControls = ctl::useBoxes;
constexpr std::array<int, 5> shutterDefaults{29, 30, 31, 32, 33};
constexpr int kBaseSlot = 2;

// Positions of the five slots after a base selection: base + 2 step, base + step, base,
// base - step, base - 2 step. A position outside the shutter list is -1: that list shows no entry.
std::array<int, 5> bracketPositions(int base, int step);

// The order Tab takes through the panel: group by group, top to bottom, left to right. The
// read-only one-line fields are not in it; they take the keyboard only when clicked.
constexpr std::array<int, 33> tabOrder{
    ctl::kUseMinus2,  ctl::kShutterMinus2, ctl::kUseMinus1, ctl::kShutterMinus1, ctl::kUseBase,     ctl::kShutterBase,
    ctl::kUsePlus1,   ctl::kShutterPlus1,  ctl::kUsePlus2,  ctl::kShutterPlus2,  ctl::kStepSize,
    ctl::kAperture,   ctl::kImageQuality,  ctl::kWhiteBalance, ctl::kMetering,   ctl::kIso,
    ctl::kLens,       ctl::kPreviousImage, ctl::kPause,     ctl::kNextImage,
    ctl::kStatusLog,  ctl::kTimeLapse,     ctl::kShotCount, ctl::kIntervalMinutes, ctl::kIntervalSeconds,
    ctl::kCapture,    ctl::kOk,
    ctl::kNewPanorama, ctl::kMakePanorama, ctl::kCancelPanorama,
    // Not reached by Tab, listed so that every focusable control is named once here.
    ctl::kCameraMode, ctl::kImageNo, ctl::kLensSpin};
constexpr int kTabStops = 30;   // the first entries of tabOrder

// What each control is for, as its tooltip says it.
struct ControlTip {
    int control;
    const char* text;
};
extern const std::array<ControlTip, 35> controlTips;

// Controls that need a camera, disabled in this order when it could not be opened.
constexpr std::array<int, 10> cameraControls{ctl::kAperture,  ctl::kWhiteBalance, ctl::kImageQuality, ctl::kMetering,
                                              ctl::kIso,       ctl::kUseMinus2,    ctl::kUseMinus1,     ctl::kUsePlus1,
                                              ctl::kUsePlus2,  ctl::kStepSize};

// What the shooting-mode field shows, and what else follows.
struct ModeDisplay {
    enum class Then { Nothing, WarnFullAuto, LogUnknown };
    QString text;
    Then then;
    QString note;   // a line for the log about the mode read, if any
};
// `mode` is empty when it could not be read.
ModeDisplay shootingModeDisplay(std::optional<std::uint32_t> mode);

extern const QString kFirstLogLine;
extern const QString kUnknownModeLine;
extern const QString kFullAutoWarning;

// Where a minimised window draws its icon along one axis: centred, rounding toward zero.
constexpr int minimisedIconOffset(int clientExtent, int iconExtent)
{
    return (clientExtent - iconExtent + 1) / 2;
}

}  // namespace quorbel::session
