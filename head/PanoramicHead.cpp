#include "head/PanoramicHead.h"

namespace quorbel::head {

double yawOfPosition(int position, int imageCount)
{
    return imageCount > 0 ? static_cast<double>(position) * 360.0 / static_cast<double>(imageCount) : 0.0;
}

}  // namespace quorbel::head
