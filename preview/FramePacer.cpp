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
    // A frame drawn within the first half of its refresh period is on time: waking late, even by
    // a few milliseconds on a busy machine, must not cost the next frame its turn.
    const std::int64_t turn = lastTurn + intervalNs;
    lastTurn = anyFrame && now >= turn && now - turn < intervalNs / 2 ? turn : now;
    anyFrame = true;
}

}  // namespace quorbel
