#include "preview/FramePacer.h"

#include <algorithm>
#include <cmath>

namespace quorbel {

void FramePacer::setRefreshRate(double hertz)
{
    if (hertz >= 1 && std::isfinite(hertz))
        intervalNs = std::llround(1e9 / hertz);
}

std::int64_t FramePacer::nextFrameAt(std::int64_t now) const
{
    return anyFrame ? std::max(now, lastTurn + intervalNs) : now;
}

void FramePacer::frameDrawn(std::int64_t now)
{
    // Waking a little late is ordinary; an eighth of a refresh (2 ms at 60 Hz) is still on time.
    const std::int64_t turn = lastTurn + intervalNs;
    lastTurn = anyFrame && now >= turn && now - turn <= intervalNs / 8 ? turn : now;
    anyFrame = true;
}

}  // namespace quorbel
