// Make Panorama's progress bar: the step with the time left, told again each second while a step
// goes, and the run's outcome ("Panorama made", "Cancelled") cleared at the photographer's next action.

#include "panel/CQuorbelDlg.h"

#include "base/SequenceClock.h"
#include "res/ControlNumbers.h"

#include <QProgressBar>
#include <QTimer>

#include <chrono>

namespace quorbel {

namespace {

// Often enough that the time left counts down while a long step works on.
constexpr std::chrono::seconds kProgressTick{1};

}  // namespace

stitch::TimeLeft::Time CQuorbelDlg::panoramaNow() const
{
    return clock ? clock->now() : std::chrono::steady_clock::now();
}

void CQuorbelDlg::startPanoramaProgress()
{
    const stitch::TimeLeft::Time now = panoramaNow();
    panoramaTime_.start(now);
    // What each tick says until the first step is heard.
    panoramaTime_.advance(QStringLiteral("Starting"), 0, now);
    if (panoramaTick_ == nullptr) {
        panoramaTick_ = new QTimer(this);
        panoramaTick_->setObjectName(QStringLiteral("panoramaProgressTick"));
        panoramaTick_->setInterval(kProgressTick);
        connect(panoramaTick_, &QTimer::timeout, this, [this] {
            qobject_cast<QProgressBar*>(control(ctl::kPanoramaProgress))->setFormat(panoramaTime_.shown(panoramaNow()));
        });
    }
    panoramaTick_->start();
    auto* bar = qobject_cast<QProgressBar*>(control(ctl::kPanoramaProgress));
    bar->setValue(0);
    bar->setFormat(panoramaTime_.shown(now));
}

void CQuorbelDlg::showPanoramaProgress(const QString& step, int percent)
{
    const stitch::TimeLeft::Time now = panoramaNow();
    panoramaTime_.advance(step, percent / 100.0, now);
    auto* bar = qobject_cast<QProgressBar*>(control(ctl::kPanoramaProgress));
    bar->setFormat(panoramaTime_.shown(now));
    bar->setValue(percent);
}

void CQuorbelDlg::stopPanoramaProgress()
{
    if (panoramaTick_ != nullptr)
        panoramaTick_->stop();
}

void CQuorbelDlg::clearPanoramaOutcome()
{
    if (makingPanorama)
        return;
    auto* bar = qobject_cast<QProgressBar*>(control(ctl::kPanoramaProgress));
    bar->setValue(0);
    bar->setFormat(QString());
}

}  // namespace quorbel
