#pragma once
// A camera's continuous numbering: the simulated camera goes on from the pictures already in
// the folder, as a camera goes on from the last number it gave, so a new session's pictures
// never take the names of the last one's.

#include <QString>

namespace quorbel::sim {

// The number after the highest IMG_nnnn picture in `folder` (its copies "IMG_0052-2.JPG"
// included), from 1 to 9999: after 9999 comes 1, as on a camera. 1 for a folder without one.
int continuedPictureNumber(const QString& folder);

}  // namespace quorbel::sim
