// The shoot session's time lapse of whole panoramas: Shoot Panorama with Time Lapse ticked.

#include "session/CaptureRunner.h"
#include "session/ShootKeeper.h"
#include "session/ShootPlan.h"
#include "session/ShootSession.h"

namespace quorbel::session {

bool ShootSession::startPanoramaLapse(const session::TimeLapsePlan& lapse, int imageCount, int shotDelay)
{
    if (capturing_)
        return false;
    if (saidNoMotorisedHead() || saidNothingToShoot())
        return false;
    // Every position of the plan, each time, from the first.
    std::vector<session::PlannedPosition> positions = plan_.kind == ring::PanoramaKind::WholeSphere
                                                          ? session::positionsToShoot(plan_, 0, nullptr)
                                                          : session::positionsToShoot(imageCount, 0, nullptr);
    if (positions.empty()) {
        say(QStringLiteral("Time lapse not started: the panorama has no positions to shoot"));
        return false;
    }
    if (!begin(true, true))
        return false;
    plannedSets_ = lapse.sets;
    runner().setRing(positions.front().position, imageCount);
    return runner().startPanoramaLapse(std::move(positions), lapse, shotDelay);
}

// Each panorama of the time lapse is one of the record's, in a folder of its own, begun before
// its first shot is recorded (the run's reports arrive in the order they were made).
void ShootSession::onPanoramaBegins(int number, const QDateTime& started)
{
    const QString folder = shootKeeper().beginTimeLapsePanorama(started);
    if (!folder.isEmpty())
        sayAfterShot(QStringLiteral("Panorama %1 of %2 of the time lapse: its pictures go to the folder %3")
                         .arg(number)
                         .arg(plannedSets_)
                         .arg(folder));
}

}  // namespace quorbel::session
