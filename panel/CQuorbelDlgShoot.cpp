// The control panel's part in keeping the shoot: it hands the session what the lists show for
// the record of each picture, and opens the record where pictures are saved.

#include "panel/CQuorbelDlg.h"

#include "camera/CameraCodes.h"
#include "session/PanelTables.h"
#include "session/ShootKeeper.h"
#include "preview/oglInterface.h"
#include "res/ControlNumbers.h"
#include "session/ShootSession.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>

namespace quorbel {

session::ShootKeeper& CQuorbelDlg::shootKeeper() { return shoot_->shootKeeper(); }

shoot::Panorama CQuorbelDlg::currentPanorama() const { return shoot_->currentPanorama(); }

void CQuorbelDlg::onNewPanorama()
{
    commitLens();
    shoot_->newPanorama();
}

// What Quorbel set on the camera: the lists are locked during a run, so they show it.
shoot::ShotSettings CQuorbelDlg::shotSettings() const
{
    shoot::ShotSettings settings;
    settings.focalMm = preview->lensMm > 0 ? preview->lensMm : 0;
    const auto code = [this](int number) {
        const auto* combo = qobject_cast<QComboBox*>(control(number));
        return combo ? session::exposureCode(session::exposureList(number).items, combo->currentIndex()) : std::nullopt;
    };
    if (const auto aperture = code(ctl::kAperture))
        settings.fNumber = codes::apertureFNumber(*aperture);
    if (const auto iso = code(ctl::kIso))
        settings.iso = codes::isoValue(*iso);
    return settings;
}

const QString& CQuorbelDlg::folder() const
{
    return shoot_->folder();
}

void CQuorbelDlg::openShoot()
{
    auto* newPanorama = new QAction(QStringLiteral("New Panorama"), this);
    newPanorama->setObjectName(QStringLiteral("newPanoramaAction"));
    connect(newPanorama, &QAction::triggered, this, &CQuorbelDlg::onNewPanorama);

    shoot_->openShoot(preview->imageCount, preview->lensMm);
}

}  // namespace quorbel
