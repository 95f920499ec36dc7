// The control panel's part in the motorised head: Shoot Panorama (button and menu entry), and
// the Head dialog that chooses the head.

#include "panel/CQuorbelDlg.h"

#include "head/HeadFactory.h"
#include "head/SerialLine.h"
#include "panel/CHeadDlg.h"
#include "preview/oglInterface.h"
#include "res/ControlNumbers.h"
#include "session/ShootKeeper.h"
#include "session/ShootSession.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QMenu>

#include <optional>

namespace quorbel {

namespace {

// Connects one button and two menu entries to the shoot session and lets the session's signals
// drive them: runStarted, runEnded and cameraGone set the button's text and enabled state, and the
// menu entries copy it. A press either asks a running panorama to stop or gathers the panel's
// values and hands them to the session, which does the shooting. A chosen head is remembered, then
// built or reused, and passed to that same session. The controls and shoot_ must exist before
// setUpHead runs, since it connects to both.
constexpr const char* kShootText = "Shoot Panorama";

}  // namespace

void CQuorbelDlg::setUpHead()
{
    // Kept so that applyHead can return to this same head after a serial one was chosen.
    startHead_ = session_.head;
    // A head given at start-up wins over the remembered one.
    headChoice_ = session_.headGiven.value_or(head::rememberedHead());
    auto* button = qobject_cast<QAbstractButton*>(control(ctl::kShootPanorama));
    connect(button, &QAbstractButton::clicked, this, &CQuorbelDlg::onShootPanorama);
    // Pressed without a motorised head, it says why.
    button->setEnabled(true);

    // The right-click menu's entries do what the button does, when the button can.
    auto* shootAction = new QAction(QString::fromLatin1(kShootText), this);
    // onShootPanorama finds the entry by this name, as no member holds it.
    shootAction->setObjectName(QStringLiteral("shootPanoramaAction"));
    connect(shootAction, &QAction::triggered, this, &CQuorbelDlg::onShootPanorama);
    auto* headAction = new QAction(QStringLiteral("Head..."), this);
    headAction->setObjectName(QStringLiteral("headAction"));
    connect(headAction, &QAction::triggered, this, &CQuorbelDlg::onHeadDialog);
    // Runs only from the three signals below, so a change made to the button elsewhere does not
    // reach the entries by itself. The pointers are captured by value because the connections
    // outlive this function.
    const auto follow = [this, button, shootAction, headAction] {
        shootAction->setEnabled(button->isEnabled());
        shootAction->setText(button->text());
        headAction->setEnabled(!isCapturing());
    };

    // While Shoot Panorama runs its button reads "Stop"; any other run locks it.
    connect(shoot_.get(), &session::ShootSession::runStarted, this, [this, button, follow] {
        const bool panorama = shoot_->isPanorama();
        button->setText(panorama ? QStringLiteral("Stop") : QString::fromLatin1(kShootText));
        button->setAccessibleName(button->text());
        button->setEnabled(panorama);
        follow();
    });
    connect(shoot_.get(), &session::ShootSession::runEnded, this, [this, button, follow] {
        button->setText(QString::fromLatin1(kShootText));
        button->setAccessibleName(button->text());
        // A run can end after the camera has gone; without this test its end would enable the
        // button again.
        button->setEnabled(!cameraLost());
        follow();
    });
    connect(shoot_.get(), &session::ShootSession::cameraGone, this, [button, follow] {
        button->setEnabled(false);
        follow();
    });
}

// One handler both starts and stops. During any run other than a panorama a press does nothing.
void CQuorbelDlg::onShootPanorama()
{
    auto* button = qobject_cast<QAbstractButton*>(control(ctl::kShootPanorama));
    if (isCapturing()) {
        if (shoot_->isPanorama()) {
            shoot_->stop();
            // The stop is asked once: button and entry stay disabled until runEnded sets them
            // again.
            button->setEnabled(false);
            if (auto* action = findChild<QAction*>(QStringLiteral("shootPanoramaAction"), Qt::FindDirectChildrenOnly))
                action->setEnabled(false);
            addLogLine(QStringLiteral("Shoot Panorama stops after the shot in progress..."));
        }
        return;
    }
    // The stitching tools take both cores, and a picture shot meanwhile would miss the panorama.
    if (isMakingPanorama() || cameraLost())
        return;
    // With Time Lapse ticked, each set of the time lapse is a whole panorama.
    std::optional<session::TimeLapsePlan> lapse;
    if (timeLapseCheck->isChecked()) {
        // readTimeLapse works on the three text members, so they are first brought up to date from
        // the controls.
        bindControls(Exchange::FromControls);
        const session::TimeLapseInput input = session::readTimeLapse(timeLapseShots, timeLapseInterval, timeLapseInterval2);
        // Input that gives no plan ends here with its reason in the log, before the session is
        // touched.
        if (!input.plan) {
            addLogLine(input.error);
            return;
        }
        lapse = input.plan;
    }
    if (clock)
        shoot_->clock = clock;
    publishSlots();
    // Only a single panorama is given the current ring position; a time lapse is started without
    // one.
    if (lapse)
        shoot_->startPanoramaLapse(*lapse, preview->imageCount, shotDelay);
    else
        shoot_->startPanorama(ringPosition(), preview->imageCount, shotDelay);
}

void CQuorbelDlg::addTimeLapseMenu(QMenu& menu)
{
    const shoot::ShootRecord& record = shoot_->shootKeeper().record();
    QMenu* make = nullptr;
    for (int id : record.panoramaIds()) {
        const QString folder = record.folderOf(id);
        if (folder.isEmpty())
            continue;
        // Made at the first panorama that has a folder, so a record without any adds no empty
        // submenu. With folders "", "a" and "b" the submenu gets two entries.
        if (make == nullptr) {
            make = menu.addMenu(QStringLiteral("Make Panorama of"));
            make->setObjectName(QStringLiteral("makePanoramaOfMenu"));
            make->setEnabled(!isMakingPanorama() && !isCapturing());
        }
        QAction* action = make->addAction(folder);
        // Captures the id rather than the panorama, so the click reads the record as it is then.
        connect(action, &QAction::triggered, this, [this, id] {
            makePanoramaOf(shoot_->shootKeeper().record().panoramaOf(id));
        });
    }
}

void CQuorbelDlg::onHeadDialog()
{
    if (isCapturing())
        return;
    const std::optional<head::HeadChoice> chosen =
        chooseHead ? chooseHead(headChoice_) : CHeadDlg::ask(this, headChoice_);
    // Cancel leaves both the remembered choice and the head in use as they were.
    if (!chosen)
        return;
    head::rememberHead(*chosen);
    applyHead(*chosen);
}

void CQuorbelDlg::applyHead(const head::HeadChoice& choice)
{
    headChoice_ = choice;
    std::shared_ptr<head::PanoramicHead> chosen;
    if (choice.isSerial()) {
        // Said when chosen, not at the first shot: a port that cannot be opened, and how to fix it.
        const QString problem = head::SerialLine::probe(choice.port);
        // A failed probe is only logged: the choice stays and the serial head is still created and
        // set below.
        addLogLine(problem.isEmpty() ? QStringLiteral("Head: %1 on %2, settle delay %3 s")
                                           .arg(head::protocolName(choice.protocol), choice.port)
                                           .arg(choice.settleSeconds)
                                     : QStringLiteral("Error: The head on %1 cannot be reached: %2").arg(choice.port, problem));
        chosen = head::createSerialHead(choice, session_.optics);
    } else if (startHead_ && !head::isSerialHead(startHead_.get())) {
        // Reuses the start-up head only if it is not serial, since this choice is not a serial
        // one.
        chosen = startHead_;
        addLogLine(startHead_->isMotorised() ? QStringLiteral("Head: the simulated head")
                                             : QStringLiteral("Head: turned by hand"));
    } else {
        // Reached when start-up gave no head or a serial one, so a head that is not taken from
        // start-up is created here.
        head::HeadOptions options;
        options.simulatedOptics = session_.optics;
        chosen = head::createHead(options);
        addLogLine(chosen->isMotorised() ? QStringLiteral("Head: the simulated head") : QStringLiteral("Head: turned by hand"));
    }
    shoot_->setHead(chosen);
}

}  // namespace quorbel
