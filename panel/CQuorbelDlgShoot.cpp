// The control panel's part in keeping the shoot: it feeds the record with the runs' shots and the
// saved pictures, and binds what the record says to the preview's ring and the status log.

#include "panel/CQuorbelDlg.h"

#include "camera/CameraCodes.h"
#include "camera/CameraEvents.h"
#include "panel/PanelTables.h"
#include "panel/ShootKeeper.h"
#include "preview/oglInterface.h"
#include "res/ControlNumbers.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>

namespace quorbel {

panel::ShootKeeper& CQuorbelDlg::shootKeeper()
{
    if (!shoot_)
        shoot_ = std::make_unique<panel::ShootKeeper>();
    return *shoot_;
}

shoot::Panorama CQuorbelDlg::currentPanorama() const { return shoot_ ? shoot_->record().panorama() : shoot::Panorama{}; }

void CQuorbelDlg::onNewPanorama() { shootKeeper().newPanorama(); }

// What Quorbel set on the camera: the lists are locked during a run, so they show it.
shoot::ShotSettings CQuorbelDlg::shotSettings() const
{
    shoot::ShotSettings settings;
    settings.focalMm = preview->lensMm > 0 ? preview->lensMm : 0;
    const auto code = [this](int number) {
        const auto* combo = qobject_cast<QComboBox*>(control(number));
        return combo ? panel::exposureCode(panel::exposureList(number).items, combo->currentIndex()) : std::nullopt;
    };
    if (const auto aperture = code(ctl::kAperture))
        settings.fNumber = codes::apertureFNumber(*aperture);
    if (const auto iso = code(ctl::kIso))
        settings.iso = codes::isoValue(*iso);
    return settings;
}

void CQuorbelDlg::openShoot()
{
    panel::ShootKeeper& keeper = shootKeeper();
    connect(&keeper, &panel::ShootKeeper::logLine, this, &CQuorbelDlg::addLogLine);
    connect(&keeper, &panel::ShootKeeper::framePicture, this,
            [this](int position, const QImage& thumbnail) { preview->setFramePicture(position, thumbnail); });
    connect(&keeper, &panel::ShootKeeper::frameUnreadable, this, [this](int position) { preview->setFrameUnreadable(position); });
    connect(&keeper, &panel::ShootKeeper::frameWarning, this,
            [this](int position, bool warning) { preview->setFrameWarning(position, warning); });
    connect(&keeper, &panel::ShootKeeper::framesCleared, this, [this] { preview->clearFrames(); });
    // The ring the record was shot with comes back with its lens, not as a lens change.
    connect(&keeper, &panel::ShootKeeper::ringRestored, this, [this](int imageCount, double focalMm) {
        restoringRing_ = true;
        if (focalMm > 0)
            lensEdit->setText(QString::number(qRound(focalMm)));
        if (preview->imageCount != imageCount) {
            preview->imageCount = imageCount;
            imageNoEdit->setText(QString::number(imageCount));
        }
        restoringRing_ = false;
    });

    // Downloads run on the camera's thread; what they save arrives here queued, in order.
    CameraEvents& events = activeSdk().events();
    connect(&events, &CameraEvents::saved, this, [this](const SavedFile& file) {
        shootKeeper().pictureSaved(file.fileName, capturing, shotSettings(), file.shot.shotId);
    });
    connect(&events, &CameraEvents::downloadFailed, this, [this](const DownloadFailure& failure) {
        if (!failure.again)  // an offer again of a picture whose shot was answered already
            shootKeeper().downloadFailed(failure.fileName, failure.shot.shotId);
    });

    auto* newPanorama = new QAction(QStringLiteral("New Panorama"), this);
    newPanorama->setObjectName(QStringLiteral("newPanoramaAction"));
    connect(newPanorama, &QAction::triggered, this, &CQuorbelDlg::onNewPanorama);

    keeper.open(shootFolder.isEmpty() ? QDir::currentPath() : shootFolder, preview->imageCount, preview->lensMm);
}

}  // namespace quorbel
