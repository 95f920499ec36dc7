// The control panel's part in the plan of a shoot: the "Panorama" and "Lens type" lists, what they
// and the lens field make of the plan, the question before a change leaves a panorama with
// positions shot, and the count of positions shot beside "Image No:".

#include "panel/CQuorbelDlg.h"

#include "base/TextNumbers.h"
#include "preview/oglInterface.h"
#include "res/ControlNumbers.h"
#include "session/ShootKeeper.h"
#include "session/ShootSession.h"

#include <QActionGroup>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>

namespace quorbel {

namespace {

Q_LOGGING_CATEGORY(lcPlan, "quorbel.panel.plan", QtWarningMsg)

constexpr const char* kPanoramaKey = "plan/panorama";
constexpr const char* kLensTypeKey = "plan/lensType";

ring::PanoramaKind kindAt(int index) { return index == 1 ? ring::PanoramaKind::WholeSphere : ring::PanoramaKind::Ring; }
ring::LensType typeAt(int index) { return index == 1 ? ring::LensType::Fisheye : ring::LensType::Rectilinear; }
int indexOf(ring::PanoramaKind kind) { return kind == ring::PanoramaKind::WholeSphere ? 1 : 0; }
int indexOf(ring::LensType type) { return type == ring::LensType::Fisheye ? 1 : 0; }

// What the log says of a plan: "Whole sphere: 38 positions in 5 rows, zenith and nadir (18 mm rectilinear)".
QString planLine(const ring::ShootPlan& plan)
{
    return QStringLiteral("%1 (%2 mm %3)")
        .arg(plan.summary(), QString::number(plan.focalMm, 'g', 6), ring::lensTypeName(plan.lensType).toLower());
}

}  // namespace

const ring::ShootPlan& CQuorbelDlg::plan() const { return shoot_->plan(); }

void CQuorbelDlg::readPlanChoices()
{
    panoramaCombo = qobject_cast<QComboBox*>(control(ctl::kPanoramaKind));
    lensTypeCombo = qobject_cast<QComboBox*>(control(ctl::kLensType));
    const QSettings settings;
    const QString kind = settings.value(QLatin1String(kPanoramaKey)).toString();
    const QString type = settings.value(QLatin1String(kLensTypeKey)).toString();
    // Anything else than the other entry's name, an older or edited file included, is the default.
    panoramaCombo->setCurrentIndex(kind == ring::panoramaKindName(ring::PanoramaKind::WholeSphere) ? 1 : 0);
    lensTypeCombo->setCurrentIndex(type == ring::lensTypeName(ring::LensType::Fisheye) ? 1 : 0);
}

void CQuorbelDlg::keepPlanChoices() const
{
    QSettings settings;
    settings.setValue(QLatin1String(kPanoramaKey), ring::panoramaKindName(kindAt(panoramaCombo->currentIndex())));
    settings.setValue(QLatin1String(kLensTypeKey), ring::lensTypeName(typeAt(lensTypeCombo->currentIndex())));
    settings.sync();
    if (settings.status() != QSettings::NoError)
        qCWarning(lcPlan) << "the Panorama and Lens type choices could not be kept in" << settings.fileName();
}

void CQuorbelDlg::onPanoramaKindChange()
{
    planFollows(false);
}

void CQuorbelDlg::onLensTypeChange()
{
    planFollows(false);
}

// The plan the lists and the lens field ask for. A ring keeps the lens field's ways: any lens
// gives a count, silently; only a plan with rows is refused and said.
void CQuorbelDlg::planFollows(bool fromLens)
{
    if (restoringRing_ || panoramaCombo == nullptr)
        return;
    const ring::ShootPlan old = shoot_->plan();
    const ring::ShootPlan wanted =
        ring::planShoot(kindAt(panoramaCombo->currentIndex()), preview->lensMm, typeAt(lensTypeCombo->currentIndex()));
    const auto keepOld = [&] {
        if (!fromLens) {
            showPlanControls(old);
        } else if (old.kind == ring::PanoramaKind::WholeSphere) {
            preview->imageCount = old.positionCount();
            preview->setPlan(old);
        }
    };
    if (!wanted.isValid()) {
        if (wanted.kind == ring::PanoramaKind::Ring && fromLens) {
            // As the lens field always did: the count it gives, said nowhere.
            shoot_->ringChanged(preview->imageCount, preview->lensMm);
            return;
        }
        addLogLine(QStringLiteral("No new plan, the old one stays: %1").arg(wanted.refusal));
        keepOld();
        return;
    }

    const int shot = shootKeeper().record().positionsShot();
    const bool otherPositions = wanted.kind != old.kind || wanted.lensType != old.lensType
                                || wanted.positionCount() != old.positionCount();
    // A ring whose lens alone changed begins a new ring as the lens field always has, saying so in
    // its own line; a change of what is shot or through which lens type asks first.
    const bool ringLensOnly = fromLens && wanted.kind == ring::PanoramaKind::Ring && old.kind == ring::PanoramaKind::Ring
                              && wanted.lensType == old.lensType;
    if (otherPositions && shot > 0 && !ringLensOnly) {
        const QString question =
            QStringLiteral("%1 of the %2 positions of this panorama are shot. Start a new panorama, %3? "
                           "No keeps this panorama with its plan and its lens.")
                .arg(shot)
                .arg(old.positionCount())
                .arg(planLine(wanted));
        const bool startNew = askQuestion ? askQuestion(question)
                                          : QMessageBox::question(this, QGuiApplication::applicationDisplayName(), question,
                                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                                                == QMessageBox::Yes;
        if (!startNew) {
            showPlanControls(old);
            return;
        }
    }

    shoot_->setPlan(wanted);
    // The simulated camera draws through the lens type planned with.
    if (session_.optics != nullptr)
        session_.optics->setLensType(wanted.lensType);
    preview->imageCount = wanted.positionCount();
    preview->setPlan(wanted);
    // The same positions through another lens type are another panorama all the same.
    const bool sameCount = wanted.positionCount() == shootKeeper().record().ring().imageCount;
    if (otherPositions && shot > 0 && sameCount)
        shoot_->newPanorama();
    else
        shoot_->ringChanged(preview->imageCount, preview->lensMm);
    shoot_->planChanged(wanted);
    if (!fromLens)
        keepPlanChoices();
    if (!fromLens || wanted.kind == ring::PanoramaKind::WholeSphere)
        addLogLine(planLine(wanted));
    showPositionsShot();
    preview->update();
}

// The lists and the lens field show a plan without making it anew: a plan kept or restored.
void CQuorbelDlg::showPlanControls(const ring::ShootPlan& plan)
{
    const bool restoring = std::exchange(restoringRing_, true);
    panoramaCombo->setCurrentIndex(indexOf(plan.kind));
    lensTypeCombo->setCurrentIndex(indexOf(plan.lensType));
    if (plan.focalMm > 0 && leadingInt(lensEdit->text()) != qRound(plan.focalMm))
        lensEdit->setText(QString::number(qRound(plan.focalMm)));
    restoringRing_ = restoring;
    if (session_.optics != nullptr)
        session_.optics->setLensType(plan.lensType);
    preview->imageCount = plan.positionCount();
    preview->setPlan(plan);
    imageNoEdit->setText(QString::number(ring::planShoot(ring::PanoramaKind::Ring, plan.focalMm, plan.lensType).positionCount()));
    showPositionsShot();
    preview->update();
}

void CQuorbelDlg::showPositionsShot()
{
    auto* label = qobject_cast<QLabel*>(control(ctl::kPositionsShot));
    if (label == nullptr)
        return;
    const int shot = shootKeeper().record().positionsShot();
    const int planned = shoot_->plan().positionCount();
    label->setText(QStringLiteral("Shot %1 / %2").arg(shot).arg(planned));
    label->setAccessibleName(QStringLiteral("Positions shot: %1 of %2").arg(shot).arg(planned));
}

// The right-click menu offers both lists' choices.
void CQuorbelDlg::addPlanMenus(QMenu& menu)
{
    const auto addList = [&](const QString& title, QComboBox* combo, void (CQuorbelDlg::*handler)()) {
        QMenu* sub = menu.addMenu(title);
        auto* group = new QActionGroup(sub);
        for (int i = 0; i < combo->count(); ++i) {
            QAction* a = sub->addAction(combo->itemText(i));
            a->setCheckable(true);
            a->setChecked(i == combo->currentIndex());
            a->setEnabled(combo->isEnabled());
            group->addAction(a);
            connect(a, &QAction::triggered, this, [this, combo, handler, i] {
                if (combo->currentIndex() == i)
                    return;
                combo->setCurrentIndex(i);
                (this->*handler)();
            });
        }
    };
    if (panoramaCombo == nullptr || lensTypeCombo == nullptr)
        return;
    addList(QStringLiteral("Panorama"), panoramaCombo, &CQuorbelDlg::onPanoramaKindChange);
    addList(QStringLiteral("Lens type"), lensTypeCombo, &CQuorbelDlg::onLensTypeChange);
}

}  // namespace quorbel
