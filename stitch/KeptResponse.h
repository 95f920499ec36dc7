#pragma once
// The camera's response kept between panoramas: one small file per camera model and picture style
// under the user's data folder, measured by one panorama and reused, or refined, by the next.

#include "stitch/CameraResponse.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

namespace quorbel::stitch {

// The folder the curves are kept in: $QUORBEL_RESPONSE_DIR where set (tests point it at a
// temporary folder), else "responses" in the user's data folder for Quorbel.
QString keptResponseFolder();

// Which camera and picture style took `jpegPath`, from its Exif: the model, and the maker's
// contrast, saturation and sharpness settings where written ("standard" where none is).
struct CameraStyle {
    QString model;
    QString style;
    QString said() const;       // "Simulated Camera, standard style"
    QString fileName() const;   // a plain file name made of both
};
CameraStyle cameraStyleOf(const QString& jpegPath);

struct KeptCurve {
    std::optional<ResponseCurve> curve;
    int stacks = 0;             // how many stacks it was measured from, over every panorama
    QString unreadable;         // why the file standing there cannot be read; empty: read or absent
};
KeptCurve readKeptResponse(const QString& path);
QByteArray keptResponseText(const CameraStyle& camera, const ResponseCurve& curve, int stacks);

// The largest difference between two curves in stops, over the values both hold well (16..240).
double responseDifferenceStops(const ResponseCurve& a, const ResponseCurve& b);

// What the panorama uses: measured now (and kept, refined with what was kept where they agree),
// the kept curve, or the standard one, with the lines that say which and why.
struct ChosenResponse {
    ResponseCurve curve;
    QStringList lines;
};
// `estimate` is this panorama's measurement; the kept file for `camera` lives in `folder`. With
// `mismatch` (how far apart a curve puts this panorama's frames, as bracketMismatchStops), a
// kept curve that fits them worse than the standard one is not reused.
ChosenResponse chooseResponse(const ResponseEstimate& estimate, const CameraStyle& camera, const QString& folder,
                              const std::function<double(const ResponseCurve&)>& mismatch = {});

}  // namespace quorbel::stitch
