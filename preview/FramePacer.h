#pragma once
// When the preview may draw its next frame: at most one frame per display refresh, on a steady
// rhythm while changes keep coming, and at once after a pause. Plain arithmetic on nanosecond
// times, so it is tested without a display or a clock.

#include <cstdint>

namespace quorbel {

class FramePacer {
public:
    // The display's refresh interval; rates below one a second are ignored.
    void setRefreshRate(double hertz);
    std::int64_t interval() const { return intervalNs; }

    // The earliest time a frame may be drawn for a change seen at `now`.
    std::int64_t nextFrameAt(std::int64_t now) const;
    // A frame was drawn at `now`. A frame drawn on its turn, or a little after it, keeps the
    // rhythm, so timer lateness never adds up into a lower frame rate; any other frame starts a
    // new rhythm from itself.
    void frameDrawn(std::int64_t now);

private:
    std::int64_t intervalNs = 16'666'667;
    std::int64_t lastTurn = 0;
    bool anyFrame = false;
};

}  // namespace quorbel
