#pragma once
// The numbers of the controls of window templates 100 and 102, by name: the templates, the
// control panel and its tests all refer to a control through these.

#include <array>

namespace quorbel::ctl {

constexpr int kOk = 1;                    // default button: ends the window with OK

// Shutter bracketing: one list and one "Use:" box per slot (-2, -1, base, +1, +2).
constexpr int kShutterMinus2 = 1000;
constexpr int kShutterMinus1 = 1001;
constexpr int kShutterBase = 1002;
constexpr int kShutterPlus1 = 1003;
constexpr int kShutterPlus2 = 1004;
constexpr int kUseMinus2 = 1005;
constexpr int kUseMinus1 = 1006;
constexpr int kUseBase = 1007;
constexpr int kUsePlus1 = 1008;
constexpr int kUsePlus2 = 1009;
constexpr int kStepSize = 1039;

// Exposure lists.
constexpr int kAperture = 1010;
constexpr int kImageQuality = 1012;
constexpr int kWhiteBalance = 1013;
constexpr int kMetering = 1014;
constexpr int kIso = 1037;

// Capture, time lapse, status.
constexpr int kStatusLog = 1015;
constexpr int kCapture = 1018;
constexpr int kTimeLapse = 1019;
constexpr int kIntervalMinutes = 1020;    // left "Interval" field
constexpr int kShotCount = 1022;          // "Shot No."
constexpr int kIntervalSeconds = 1023;    // right "Interval" field
constexpr int kCameraMode = 1024;

// Preview.
constexpr int kLensSpin = 1028;
constexpr int kLens = 1030;
constexpr int kPreviewPlaceholder = 1031;
constexpr int kImageNo = 1032;
constexpr int kPreviewFrame = 1033;
constexpr int kPreviousImage = 1034;
constexpr int kNextImage = 1035;
constexpr int kPause = 1036;

// The panorama: a row below the rest of the panel.
constexpr int kNewPanorama = 1040;        // "New Panorama": starts an empty ring
constexpr int kMakePanorama = 1041;       // "Make Panorama": stitches the ring shot so far
constexpr int kPanoramaProgress = 1042;   // progress of the panorama being made
constexpr int kCancelPanorama = 1043;     // ends the panorama being made
constexpr int kShootPanorama = 1047;      // "Shoot Panorama": a motorised head shoots every position left

// The plan: what is shot ("Ring" or "Whole sphere"), through which kind of lens, and how much of it is shot.
constexpr int kPanoramaKind = 1044;       // "Panorama" list
constexpr int kLensType = 1045;           // "Lens type" list
constexpr int kPositionsShot = 1046;      // positions shot / planned, beside "Image No:"

// Indexed by bracket slot.
constexpr std::array<int, 5> shutterLists{kShutterMinus2, kShutterMinus1, kShutterBase, kShutterPlus1, kShutterPlus2};
constexpr std::array<int, 5> useBoxes{kUseMinus2, kUseMinus1, kUseBase, kUsePlus1, kUsePlus2};

}  // namespace quorbel::ctl
