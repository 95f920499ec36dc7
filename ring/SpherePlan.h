#pragma once
// The plan of a shoot: where the camera looks for each picture. A ring is the single level row;
// a whole sphere adds rows above and below the horizon and a zenith and a nadir picture, each row
// with as many positions as its own circle needs for the lens and the sensor.

#include "ring/LensMaths.h"

#include <QLocale>
#include <QString>

#include <vector>

namespace quorbel::ring {

enum class PanoramaKind { Ring, WholeSphere };

// One picture's place: yaw in the panorama's sense (as a head's Aim), pitch up from the horizon,
// and the index in ShootPlan::rowPitches of the row it belongs to.
struct PlannedPosition {
    double yawDegrees = 0;
    double pitchDegrees = 0;
    int row = 0;
};

// The overlap share the level ring's count is worked out with; the other rows keep at least it.
constexpr float kPlanOverlap = 0.1f;
// No plan holds more positions than this: a longer shoot is refused with the reason.
constexpr int kMostPlannedPositions = 1000;

struct ShootPlan {
    PanoramaKind kind = PanoramaKind::Ring;
    LensType lensType = LensType::Rectilinear;
    double focalMm = 0;
    // In shooting order: the level ring, the rows above, the zenith, the rows below, the nadir.
    std::vector<PlannedPosition> positions;
    // The pitch of every row in shooting order; the zenith and the nadir are rows of one picture
    // at +90 and -90.
    std::vector<double> rowPitches;
    bool zenith = false;
    bool nadir = false;
    // Not empty: there is no plan, and this says why, in words for the status log.
    QString refusal;

    bool isValid() const { return refusal.isEmpty(); }
    int positionCount() const { return static_cast<int>(positions.size()); }
    // The rows that go round (the zenith and the nadir not counted).
    int ringRowCount() const;
    // "Whole sphere: 26 positions in 3 rows, zenith and nadir", "Ring: 12 positions".
    QString summary() const;
};

// The plan for a lens of `focalMm` of the type on the sensor (22.2 x 14.8 mm, landscape). A ring is
// exactly the level ring the lens field has always given (imageCountForLens, yawOfPosition, pitch 0).
ShootPlan planShoot(PanoramaKind kind, double focalMm, LensType type);

// The name of a kind or a lens type as the panel lists show it.
QString panoramaKindName(PanoramaKind kind);
QString lensTypeName(LensType type);

// True when a direction (yaw, pitch in degrees) falls on the picture of a camera aimed at
// (aimYaw, aimPitch) with the lens, held level and landscape.
bool frameSees(double aimYaw, double aimPitch, double focalMm, LensType type, double yaw, double pitch);

}  // namespace quorbel::ring
