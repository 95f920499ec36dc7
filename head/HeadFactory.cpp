/*
 * Picks and builds the head, trying a serial choice first, then the simulated camera's head, then
 * the one turned by hand. When a serial head is used with the simulated camera, it is wrapped in a
 * FollowedHead, which passes calls on and points the optics at the measured aim after each turn.
 * Callers see a PanoramicHead either way, and isSerialHead recognises both forms.
 */
#include "head/HeadFactory.h"

#include "head/GcodeHead.h"
#include "head/ManualHead.h"
#include "head/MerlinHead.h"
#include "head/SimulatedHead.h"

namespace quorbel::head {

namespace {

// A serial head under the simulated camera: after each turn the camera looks where the head
// says it stands, so a shoot through the wire sees what the head really did.
class FollowedHead final : public PanoramicHead {
public:
    // Shares ownership of the head but only refers to the optics, which must therefore outlive
    // this object.
    FollowedHead(std::shared_ptr<PanoramicHead> head, sim::SimulatedOptics& optics)
        : head_(std::move(head)), optics_(optics)
    {
    }
    bool isMotorised() const override { return head_->isMotorised(); }
    Turn turnTo(int position, int imageCount, base::SequenceClock& clock, base::StopSignal& stop) override
    {
        return follow(head_->turnTo(position, imageCount, clock, stop));
    }
    Turn turnToAim(Aim aim, base::SequenceClock& clock, base::StopSignal& stop) override
    {
        return follow(head_->turnToAim(aim, clock, stop));
    }
    std::optional<Aim> measuredAim() const override { return head_->measuredAim(); }
    void release() override { head_->release(); }

private:
    // The turn is the argument, so it is over before the position is read here. The outcome is not
    // looked at: after a stopped turn the camera also looks where the head got to. Without a
    // measurement the optics keep their view.
    Turn follow(Turn turn)
    {
        if (const std::optional<Aim> at = head_->measuredAim())
            optics_.lookAt(at->yawDegrees, at->pitchDegrees);
        return turn;
    }
    std::shared_ptr<PanoramicHead> head_;
    sim::SimulatedOptics& optics_;
};

}  // namespace

std::shared_ptr<PanoramicHead> createSerialHead(const HeadChoice& choice, sim::SimulatedOptics* optics)
{
    std::shared_ptr<PanoramicHead> head;
    if (!choice.isSerial())
        return head;
    // isSerial() has ruled out Protocol::None, so what is left here is G-code.
    if (choice.protocol == Protocol::Merlin)
        head = std::make_shared<MerlinHead>(choice);
    else
        head = std::make_shared<GcodeHead>(choice);
    if (optics != nullptr)
        head = std::make_shared<FollowedHead>(std::move(head), *optics);
    return head;
}

bool isSerialHead(const PanoramicHead* head)
{
    // FollowedHead derives from PanoramicHead and not SerialHead, so it needs its own test. A null
    // pointer gives false.
    return dynamic_cast<const SerialHead*>(head) != nullptr || dynamic_cast<const FollowedHead*>(head) != nullptr;
}

std::shared_ptr<PanoramicHead> createHead(const HeadOptions& options)
{
    // A protocol without a port is not serial and falls through to the other heads.
    if (options.serial.isSerial())
        return createSerialHead(options.serial, options.simulatedOptics);
    if (options.simulatedOptics != nullptr)
        return std::make_shared<SimulatedHead>(*options.simulatedOptics, options.simPerPosition);
    return std::make_shared<ManualHead>();
}

}  // namespace quorbel::head
