#pragma once
// Keeps an OpenEXR image's values true to light: none negative, none NaN, none infinite. The
// remapper's cubic kernel rings beside the sun's huge values and leaves negatives there (and
// the blender carries them on); no light is negative, so they are set to 0.

#include <QString>
#include <QStringList>

#include <QtGlobal>

#include <functional>

#include <ImfForward.h>

namespace quorbel::stitch {

// The values an image held that light cannot have, counted per channel value.
struct FalseValues {
    qint64 negative = 0;
    qint64 notANumber = 0;
    qint64 infinite = 0;
    qint64 total() const { return negative + notANumber + infinite; }
};

// Counts the false values of the EXR file at `path`, every channel of every pixel. False when
// the file cannot be read, with the reason in `error`.
bool countFalseValues(const QString& path, FalseValues& found, QString& error);

// Sets negatives and NaNs to 0 and infinities to the largest value the channel holds, in the
// file at `path`, which is rewritten whole (its header kept) only when it held any. `found`
// receives what it held. False when the file cannot be read or written, with the reason.
bool clampFalseValues(const QString& path, FalseValues& found, QString& error);
// The same, and `edit` changes the header (adds attributes): the file is rewritten whole in one
// pass whatever it held.
bool clampFalseValues(const QString& path, FalseValues& found, QString& error, const std::function<void(Imf::Header&)>& edit);

// Mends a layer the remapper's cubic kernel wrote (`path`) from the same layer remapped with a
// kernel that does not ring (`smoothPath`, on the same canvas): beside a bright edge (the sun, the
// sky behind a pole) the cubic kernel undershoots, and the remapper writes the undershoot as 0
// (or below). Every colour value of `path` at or below 0, or NaN, where the layer holds the pixel
// (alpha above 0, or no alpha) takes the smooth layer's value there, so no black ring is left
// round the sun and a dark edge keeps its light; a true black is 0 in both and stays so.
// Infinities take the largest value. `found` receives the false values `path` held, `mended` how
// many values took the smooth layer's. False with the reason when either cannot be read or
// `path` cannot be rewritten.
bool mendFromSmoothLayer(const QString& path, const QString& smoothPath, FalseValues& found, qint64& mended, QString& error);

// Holds the blend to what the layers it blended (`layerPaths`, placed by their data windows on the
// same canvas) give, read a block of rows at a time beside it. Where rows of pictures meet, the
// blender's coarsest levels carry one row's sky into the row below, which holds none: a bright haze
// over the ground; and its pyramids undershoot beside bright edges (the sun, a dark pole or roof
// against the sky). Every pixel of `path` the layers hold (and its own alpha holds) with a
// negative or NaN colour channel takes the layers' mean colour, weighted by their alpha; any other
// has each colour held between the least and the greatest the layers give there. A pixel no layer
// holds is kept as clampFalseValues keeps it, and `edit` changes the header in the same rewrite.
// `found` receives the false values `path` held, `mended` how many pixels changed.
bool mendFromLayers(const QString& path, const QStringList& layerPaths, FalseValues& found, qint64& mended, QString& error,
                    const std::function<void(Imf::Header&)>& edit);

}  // namespace quorbel::stitch
