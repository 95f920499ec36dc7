#pragma once
// The ring's maths, in one place: the sensor behind every lens, what a lens sees, how many
// positions a full turn needs, and where each position looks.

namespace quorbel::ring {

// The sensor's width in mm, landscape: a lens of f mm sees 2 atan(11.1 / f) across a picture.
constexpr double kSensorWidthMm = 22.2;
constexpr double kSensorHalfWidthMm = kSensorWidthMm / 2;
// Its height in mm, landscape.
constexpr double kSensorHeightMm = 14.8;
constexpr double kSensorHalfHeightMm = kSensorHeightMm / 2;

// How a lens draws the world on the sensor: a rectilinear lens keeps straight lines straight
// (radius = f tan angle); a full-frame fisheye is equidistant (radius = f x angle from the axis).
enum class LensType { Rectilinear, Fisheye };

// How many pictures a full turn of the camera needs with a lens of `lensMm` millimetres when
// neighbouring pictures overlap by the fraction `overlap`. A lens of 0 mm (an empty or unreadable
// lens field) gives 4; 573 mm and more give counts above 360 and negative lenses negative counts,
// which the caller shows as they are and the preview does not draw.
int imageCountForLens(int lensMm, float overlap);

// Horizontal field of view of a rectilinear lens on the sensor, in degrees; 0 for no lens.
double fieldOfViewDegrees(double focalMm);
// Field of view of a lens of the type across a span of 2 x `halfSpanMm` of the sensor, through its
// centre, in degrees (at most 360); 0 for no lens.
double fieldOfViewDegrees(double focalMm, LensType type, double halfSpanMm = kSensorHalfWidthMm);
// The 35 mm equivalent of a lens on the sensor, as Exif writes it (0 to 65535).
int focalLength35mm(double focalMm);

// The yaw in degrees that position `position` (from 0) of a ring of `imageCount` looks at, yaw
// growing to the right: the ring runs to the left, as the preview draws it, so position k looks
// k x 360 / imageCount degrees left of position 0. From 0 up to 360; 0 without a ring.
double yawOfPosition(int position, int imageCount);
// A yaw written within -180 (included) and 180 (excluded), as panorama projects write them.
double signedYaw(double yawDegrees);
// The signed turn from `from` to `to` degrees, the shorter way round: -180 < result <= 180.
double shortestTurn(double from, double to);

}  // namespace quorbel::ring
