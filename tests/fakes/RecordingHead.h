#pragma once
// Heads for tests: a head that notes each turn among the recording camera's calls ("turn 3/12"),
// can fail a turn or be stopped during one; and optics that keep what the simulated head and the
// panel ask of the simulated camera.

#include "camera/sim/SimulatedOptics.h"
#include "fakes/RecordingSdk.h"
#include "head/PanoramicHead.h"

#include <QList>
#include <QString>

#include <mutex>

namespace quorbel::test {

class RecordingHead final : public head::PanoramicHead {
public:
    explicit RecordingHead(RecordingSdk& sdk, bool motorised = true) : sdk_(sdk), motorised_(motorised) {}

    int failTurn = -1;  // the turn (counted from 0) that fails
    int stopTurn = -1;  // the turn during which a stop is asked for
    QString failure = QStringLiteral("the motor stalled");

    bool isMotorised() const override { return motorised_; }
    head::Turn turnTo(int position, int imageCount, base::SequenceClock&, base::StopSignal& stop) override
    {
        const int turn = turns_++;
        sdk_.note(QStringLiteral("turn %1/%2").arg(position).arg(imageCount).toUtf8().constData());
        if (turn == failTurn)
            return head::Turn::failed(failure);
        if (turn == stopTurn) {
            stop.request();
            return head::Turn::stopped(QStringLiteral("it stands half way"));
        }
        return head::Turn::reached();
    }

private:
    RecordingSdk& sdk_;
    bool motorised_;
    int turns_ = 0;
};

class RecordingOptics final : public sim::SimulatedOptics {
public:
    void lookAt(double yawDegrees, double pitchDegrees) override
    {
        std::lock_guard lock(mutex_);
        view_.yawDegrees = yawDegrees;
        view_.pitchDegrees = pitchDegrees;
        looks_ << yawDegrees;
    }
    void setFocalLength(double millimetres) override
    {
        std::lock_guard lock(mutex_);
        view_.focalMm = millimetres;
        lenses_ << millimetres;
    }
    void setLensType(ring::LensType type) override
    {
        std::lock_guard lock(mutex_);
        view_.lensType = type;
    }
    sim::Direction direction() const override
    {
        std::lock_guard lock(mutex_);
        return view_;
    }
    QList<double> looks() const
    {
        std::lock_guard lock(mutex_);
        return looks_;
    }
    QList<double> lenses() const
    {
        std::lock_guard lock(mutex_);
        return lenses_;
    }

private:
    mutable std::mutex mutex_;
    sim::Direction view_;
    QList<double> looks_;
    QList<double> lenses_;
};

}  // namespace quorbel::test
