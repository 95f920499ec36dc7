#pragma once
// What a shoot is made of: the shots a capture run fires, the pictures saved from them, and the
// sets that make a panorama (one per ring position, the latest shot there). Plain values, shared
// by the shoot record, the coverage ring, the bracket check and the panorama maker.

#include "head/PanoramicHead.h"
#include "ring/LensMaths.h"
#include "ring/SpherePlan.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorbel::shoot {

// A shot a capture run fired and the camera took, as the run knows it at that moment.
struct ShotTaken {
    int shotId = 0;                 // the ticket's shot id; 0 when the camera gave none
    int position = 0;               // ring position, 0 .. imageCount - 1
    int imageCount = 0;             // positions of the ring the shot belongs to
    int pass = 0;                   // pass of the press (0 or 1); counts on through a time lapse
    int slot = 2;                   // bracket slot 0..4: -2, -1, base, +1, +2
    std::uint32_t shutterCode = 0;  // the code the slot was shot at
    QDateTime taken;
};

// What Quorbel had set when a shot was taken: what a picture is recorded with where its file
// says nothing.
struct ShotSettings {
    double fNumber = 0;
    int iso = 0;
    double focalMm = 0;
};

// The exposures a panorama is shot with, as the panel set them: the bracket (the base shutter
// code, the step in list positions, the slots ticked, -2 first) and the camera settings that
// change a picture's light and look, by their camera codes. Kept with the panorama, so a shoot
// continued after a restart is shot with its own exposures and its stacks match.
struct ShootExposures {
    std::uint32_t baseShutter = 0;
    int step = 0;
    std::array<bool, 5> used{};
    // Each ticked slot's shutter code, -2 first: a slot's speed may have been picked by hand, or
    // the step changed after the lists were placed. 0: unticked, or not kept (older records).
    std::array<std::uint32_t, 5> shutters{};
    std::uint32_t aperture = 0;
    std::uint32_t iso = 0;
    std::uint32_t whiteBalance = 0;
    std::uint32_t quality = 0;
    bool operator==(const ShootExposures&) const = default;
    bool keepsShutters() const
    {
        for (std::uint32_t code : shutters)
            if (code != 0)
                return true;
        return false;
    }
    // The same light and look: the slots' speeds are compared only where both keep them.
    bool sameAs(const ShootExposures& other) const
    {
        if (keepsShutters() && other.keepsShutters())
            return *this == other;
        ShootExposures a = *this;
        ShootExposures b = other;
        a.shutters = b.shutters = {};
        return a == b;
    }
};

// One picture saved in the working folder.
struct Picture {
    QString fileName;            // name in the working folder, no directory
    int position = -1;           // ring position; -1 when no run's shot accounts for it
    int pass = 0;
    int slot = 2;
    int setId = 0;               // the set (one pass at one position) it belongs to; 0: none
    double exposureSeconds = 0;
    double fNumber = 0;
    int iso = 0;
    double focalMm = 0;
    QDateTime taken;
    // The folder inside the working folder it stands in (a time lapse's panorama's); empty: the working folder.
    QString folder;
};

// Where a picture stands, from the working folder: "IMG_0001.JPG", "2026-12-14_21-05-00/IMG_0001.JPG".
inline QString relativePath(const Picture& p) { return p.folder.isEmpty() ? p.fileName : p.folder + QLatin1Char('/') + p.fileName; }

// The latest set shot at one position, its pictures in slot order (-2 first).
struct PositionSet {
    int position = 0;
    int setId = 0;
    // Where the plan aimed the camera for this position (a level ring's yaw, pitch 0).
    double yawDegrees = 0;
    double pitchDegrees = 0;
    std::vector<Picture> pictures;
    bool incomplete = false;  // stopped part-way, and no complete set was shot there
    // Where the head aimed for the set (a sphere's positions); unset: the ring's yaw of the position, level.
    std::optional<head::Aim> aim;
    // Where the head measured itself for the set, when it said: the project starts from it.
    std::optional<head::Aim> measured;
};

// The panorama being shot: its ring and, for each position shot, the latest set there.
struct Panorama {
    int id = 0;
    int imageCount = 0;
    double focalMm = 0;
    ring::PanoramaKind kind = ring::PanoramaKind::Ring;
    ring::LensType lensType = ring::LensType::Rectilinear;
    std::vector<PositionSet> sets;  // positions shot, ascending
    // The whole sphere was planned (imageCount is then the plan's positions): what is not shot is
    // said as a share of the sphere.
    bool wholeSphere = false;
    // The folder inside the working folder its pictures go to (a time lapse's); empty: the working folder.
    QString folder;
};

}  // namespace quorbel::shoot

Q_DECLARE_METATYPE(quorbel::shoot::ShotTaken)
