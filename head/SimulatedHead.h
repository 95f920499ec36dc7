#pragma once
// A motorised head for the simulated camera: a turn takes a fixed time per ring position moved,
// the shorter way round, and then the simulated camera looks from the new position. A stop
// during a turn leaves the camera where the head had got to. Aimed at any yaw and pitch, it turns
// both axes at once, taking `perPosition` for each 30 degrees of the longer of the two turns.

#include "camera/sim/SimulatedOptics.h"
#include "head/PanoramicHead.h"

#include <chrono>

namespace quorbel::head {

class SimulatedHead final : public PanoramicHead {
public:
    static constexpr std::chrono::milliseconds kDefaultPerPosition{500};

    // `optics` must outlive the head.
    SimulatedHead(sim::SimulatedOptics& optics, std::chrono::milliseconds perPosition = kDefaultPerPosition)
        : optics_(optics), perPosition_(perPosition)
    {
    }

    bool isMotorised() const override { return true; }
    Turn turnTo(int position, int imageCount, base::SequenceClock& clock, base::StopSignal& stop) override;
    Turn turnToAim(Aim aim, base::SequenceClock& clock, base::StopSignal& stop) override;
    std::optional<Aim> measuredAim() const override;

    // The turn that `perPosition` pays for in an aimed turn: a position of the 18 mm ring.
    static constexpr double kDegreesPerPosition = 30.0;

    std::chrono::milliseconds perPosition() const { return perPosition_; }

private:
    sim::SimulatedOptics& optics_;
    std::chrono::milliseconds perPosition_;
};

}  // namespace quorbel::head
