#pragma once
// The head a photographer turns by hand: it never moves by itself, so the program only shows
// where to turn it next.

#include "head/PanoramicHead.h"

namespace quorbel::head {

class ManualHead final : public PanoramicHead {
public:
    bool isMotorised() const override { return false; }
    // Nothing to do: the camera stands wherever the photographer put it.
    Turn turnTo(int, int, base::SequenceClock&, base::StopSignal&) override { return Turn::reached(); }
    Turn turnToAim(Aim, base::SequenceClock&, base::StopSignal&) override { return Turn::reached(); }
};

}  // namespace quorbel::head
