#pragma once

namespace quorbel {

// How many pictures a full turn of the camera needs with a lens of `lensMm` millimetres when
// neighbouring pictures overlap by the fraction `overlap`. A lens of 0 mm (an empty or unreadable
// lens field) gives 4; 573 mm and more give counts above 360 and negative lenses negative counts,
// which the caller shows as they are and the preview does not draw.
int imageCountForLens(int lensMm, float overlap);

}  // namespace quorbel
