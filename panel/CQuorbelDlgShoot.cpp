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
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>

namespace quorbel {

namespace {

QComboBox* list(const CQuorbelDlg& panel, int number) { return qobject_cast<QComboBox*>(panel.control(number)); }

// The exposures a press would be shot with, as the panel shows them.
shoot::ShootExposures panelExposures(const CQuorbelDlg& panel)
{
    shoot::ShootExposures e;
    e.baseShutter = static_cast<std::uint32_t>(panel.tvCode[session::kBaseSlot]);
    e.step = panel.preview->stepSize;
    for (std::size_t slot = 0; slot < e.used.size(); ++slot) {
        e.used[slot] = panel.useCheck[slot] != nullptr && panel.useCheck[slot]->isChecked();
        e.shutters[slot] = e.used[slot] ? static_cast<std::uint32_t>(panel.tvCode[slot]) : 0;
    }
    const auto code = [&panel](int number) {
        const auto* combo = list(panel, number);
        return combo ? session::exposureCode(session::exposureList(number).items, combo->currentIndex()).value_or(0) : 0;
    };
    e.aperture = code(ctl::kAperture);
    e.iso = code(ctl::kIso);
    e.whiteBalance = code(ctl::kWhiteBalance);
    e.quality = code(ctl::kImageQuality);
    return e;
}

// A restored panorama's exposures, shown and sent to the camera as the photographer's own
// choices would be: the lists, the step, the "Use:" boxes, then the base speed with its bracket.
void restoreExposures(CQuorbelDlg& panel, const shoot::ShootExposures& e)
{
    const std::pair<int, std::uint32_t> lists[] = {{ctl::kAperture, e.aperture},
                                                   {ctl::kWhiteBalance, e.whiteBalance},
                                                   {ctl::kImageQuality, e.quality},
                                                   {ctl::kIso, e.iso}};
    for (const auto& [number, code] : lists) {
        const int position = session::exposurePosition(session::exposureList(number).items, code);
        if (position < 0 || list(panel, number)->currentIndex() == position)
            continue;
        list(panel, number)->setCurrentIndex(position);
        switch (number) {
        case ctl::kAperture: panel.onApertureChange(); break;
        case ctl::kWhiteBalance: panel.onWhiteBalanceChange(); break;
        case ctl::kImageQuality: panel.onImageQualityChange(); break;
        default: panel.onIsoChange(); break;
        }
    }
    panel.stepSizeEdit->setText(QString::number(e.step));
    for (std::size_t slot = 0; slot < e.used.size(); ++slot) {
        if (panel.useCheck[slot]->isChecked() == e.used[slot])
            continue;
        panel.useCheck[slot]->setChecked(e.used[slot]);
        panel.onUseClicked(static_cast<int>(slot));
    }
    if (const int base = session::shutterPosition(e.baseShutter); base >= 0) {
        panel.shutterCombo[session::kBaseSlot]->setCurrentIndex(base);
        panel.onBaseShutterChange();
    }
    // Each slot's own speed, where the step did not place it (picked by hand, or the step changed after).
    for (std::size_t slot : {0u, 1u, 3u, 4u}) {
        const int position = e.used[slot] ? session::shutterPosition(e.shutters[slot]) : -1;
        if (position < 0 || panel.shutterCombo[slot]->currentIndex() == position)
            continue;
        panel.shutterCombo[slot]->setCurrentIndex(position);
        panel.onBracketShutterChange(static_cast<int>(slot));
    }
    panel.addLogLine(QStringLiteral("The restored panorama goes on with its own exposures, set again on the camera: %1")
                         .arg(session::exposuresText(e)));
}

}  // namespace

session::ShootKeeper& CQuorbelDlg::shootKeeper() { return shoot_->shootKeeper(); }

shoot::Panorama CQuorbelDlg::currentPanorama() const { return shoot_->currentPanorama(); }

// With positions shot, a new panorama is asked for first: a stray click must not empty the ring.
// The answer defaults to No; an empty ring begins again without a question.
void CQuorbelDlg::onNewPanorama()
{
    clearPanoramaOutcome();
    commitLens();
    const int shot = shootKeeper().record().positionsShot();
    if (shot > 0) {
        const QString text = shot == 1 ? QStringLiteral("Start a new panorama? The 1 position shot stays in the folder.")
                                       : QStringLiteral("Start a new panorama? The %1 positions shot stay in the folder.").arg(shot);
        const bool yes = askQuestion ? askQuestion(text)
                                     : QMessageBox::question(this, QGuiApplication::applicationDisplayName(), text,
                                                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                                           == QMessageBox::Yes;
        if (!yes)
            return;
    }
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

    shoot_->shootExposures = [this] { return panelExposures(*this); };
    connect(shoot_.get(), &session::ShootSession::exposuresRestored, this,
            [this](const shoot::ShootExposures& e) { restoreExposures(*this, e); });
    shoot_->openShoot(preview->imageCount, preview->lensMm);
}

}  // namespace quorbel
