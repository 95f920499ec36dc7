#include "panel/CQuorbelDlg.h"

#include "camera/AccessLayer.h"
#include "camera/CameraCodes.h"
#include "panel/CAboutDlg.h"
#include "session/PanelTables.h"
#include "base/FreeSpace.h"
#include "base/TextNumbers.h"
#include "base/WholeFile.h"
#include "session/TimeLapse.h"
#include "ring/LensMaths.h"
#include "preview/oglInterface.h"
#include "res/ControlNumbers.h"
#include "panel/DialogBuilder.h"
#include "session/ShootSession.h"
#include "stitch/PanoramaMaker.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorbel {

namespace {

// Selects item n; an n outside the list leaves the list showing no entry. Raises no handler:
// the handlers listen to the user's choices only.
void selectItem(QComboBox* combo, int n)
{
    if (n >= 0 && n < combo->count()) {
        combo->setCurrentIndex(n);
    } else {
        combo->setCurrentIndex(-1);
        combo->setEditText(QString());
    }
}

// Why no picture can be written into `folder`, in the system's words; empty when one can. A disk
// whose room is all reserved for the system's administrator is full for Quorbel's downloads too.
QString unwritableReason(const QString& folder)
{
    const int error = base::refusal(base::roomIn(folder), 1);
    return error == 0 ? QString() : base::errorWords(error);
}

bool openGlAvailable()
{
    static const bool available = [] {
        QOpenGLContext probe;
        return probe.create();
    }();
    return available;
}

template <class T>
void attach(T*& member, QWidget* control)
{
    if (member == nullptr)
        member = qobject_cast<T*>(control);
}

}  // namespace

CQuorbelDlg::CQuorbelDlg(PanelSession session, QWidget* parent) : QDialog(parent), session_(std::move(session))
{
    // The preview joins the panel only when its OpenGL window is created, which a display without
    // OpenGL cannot show.
    preview = new oglInterface(nullptr);
    preview->setAccessibleName(QStringLiteral("Panoramic Preview"));

    res::BuiltDialog built = res::buildDialog(*this, res::panelTemplate);
    controls = built.byNumber;
    hIcon = QIcon(res::iconPath(res::kIconResource));
    sysMenu = new QMenu(this);

    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, [this] { onSysCommand(kAboutCommand, 0); });
    connectHandlers();

    shoot_ = std::make_unique<session::ShootSession>(session_);
    connectSession();
}

// What the session says, drawn: its lines in the log, the ring on the preview, the controls
// locked during a run and disabled once the camera is gone.
void CQuorbelDlg::connectSession()
{
    session::ShootSession& shoot = *shoot_;
    shoot.shotSettings = [this] { return shotSettings(); };
    connect(&shoot, &session::ShootSession::logLine, this, &CQuorbelDlg::addLogLine);
    connect(&shoot, &session::ShootSession::cameraGone, this, &CQuorbelDlg::disableAfterLoss);
    connect(&shoot, &session::ShootSession::runStarted, this, &CQuorbelDlg::lockControls);
    connect(&shoot, &session::ShootSession::runEnded, this, &CQuorbelDlg::onRunEnded);
    connect(&shoot, &session::ShootSession::runStopping, this,
            [this] { control(ctl::kCapture)->setEnabled(false); });
    connect(&shoot, &session::ShootSession::ringMoved, this, [this](int position) {
        preview->currentImage = position;
        showPositionsShot();
        preview->update();
    });
    // A position counts as shot once its pictures are saved, which is after the head has moved on
    // (and, for the last position, after the run): the count follows the pictures.
    connect(&shoot, &session::ShootSession::framePicture, this, [this](int position, const QImage& thumbnail) {
        preview->setFramePicture(position, thumbnail);
        showPositionsShot();
    });
    connect(&shoot, &session::ShootSession::frameUnreadable, this, [this](int position) {
        preview->setFrameUnreadable(position);
        showPositionsShot();
    });
    connect(&shoot, &session::ShootSession::frameWarning, this,
            [this](int position, bool warning) { preview->setFrameWarning(position, warning); });
    connect(&shoot, &session::ShootSession::framesCleared, this, [this] {
        preview->clearFrames();
        showPositionsShot();
    });
    // The plan the record was shot with comes back with its lists and lens, not as a change.
    connect(&shoot, &session::ShootSession::planRestored, this, [this](const ring::ShootPlan& plan) {
        if (panoramaCombo != nullptr)
            showPlanControls(plan);
    });
    // The ring the record was shot with comes back with its lens, not as a lens change.
    connect(&shoot, &session::ShootSession::ringRestored, this, [this](int imageCount, double focalMm) {
        lensCommit_->stop();   // the restored ring is the lens's; nothing typed is pending
        restoringRing_ = true;
        if (focalMm > 0)
            lensEdit->setText(QString::number(qRound(focalMm)));
        if (preview->imageCount != imageCount) {
            preview->imageCount = imageCount;
            imageNoEdit->setText(QString::number(imageCount));
        }
        restoringRing_ = false;
    });
}

CQuorbelDlg::~CQuorbelDlg()
{
    maker_.reset();     // a panorama being made is cancelled: its child processes end at once
    shoot_.reset();     // a run still going ends after the shot in progress; queued calls are made
    if (preview->parent() == nullptr)
        delete preview;
}

QWidget* CQuorbelDlg::control(int number) const
{
    return controls.value(number);
}

// Which handler each control's notification reaches. Lists report the user's choices only
// (activated), fields every change of text, check boxes a click after the mark has toggled.
void CQuorbelDlg::connectHandlers()
{
    const auto list = [this](int number) { return qobject_cast<QComboBox*>(control(number)); };
    const auto field = [this](int number) { return qobject_cast<QLineEdit*>(control(number)); };
    const auto button = [this](int number) { return qobject_cast<QAbstractButton*>(control(number)); };

    for (int slot : {0, 1, 3, 4})
        connect(list(session::shutterControls[slot]), &QComboBox::activated, this,
                [this, slot] { onBracketShutterChange(slot); });
    connect(list(ctl::kShutterBase), &QComboBox::activated, this, &CQuorbelDlg::onBaseShutterChange);
    connect(list(ctl::kAperture), &QComboBox::activated, this, &CQuorbelDlg::onApertureChange);
    connect(list(ctl::kWhiteBalance), &QComboBox::activated, this, &CQuorbelDlg::onWhiteBalanceChange);
    connect(list(ctl::kImageQuality), &QComboBox::activated, this, &CQuorbelDlg::onImageQualityChange);
    connect(list(ctl::kMetering), &QComboBox::activated, this, &CQuorbelDlg::onMeteringChange);
    connect(list(ctl::kIso), &QComboBox::activated, this, &CQuorbelDlg::onIsoChange);
    connect(field(ctl::kStepSize), &QLineEdit::textChanged, this, &CQuorbelDlg::onStepSizeChange);
    for (int slot = 0; slot < 5; ++slot)
        connect(button(session::useControls[static_cast<std::size_t>(slot)]), &QAbstractButton::clicked, this,
                [this, slot] { onUseClicked(slot); });
    connect(field(ctl::kLens), &QLineEdit::textChanged, this, &CQuorbelDlg::onLensChange);
    connect(field(ctl::kLens), &QLineEdit::editingFinished, this, &CQuorbelDlg::commitLens);
    lensCommit_ = new QTimer(this);
    lensCommit_->setObjectName(QStringLiteral("lensCommitTimer"));
    lensCommit_->setSingleShot(true);
    lensCommit_->setInterval(1000);
    connect(lensCommit_, &QTimer::timeout, this, [this] {
        if (!restoringRing_)
            shoot_->ringChanged(preview->imageCount, preview->lensMm);
    });
    connect(button(ctl::kNextImage), &QAbstractButton::clicked, this, &CQuorbelDlg::onNextImage);
    connect(button(ctl::kPause), &QAbstractButton::clicked, this, &CQuorbelDlg::onPauseClicked);
    connect(button(ctl::kCapture), &QAbstractButton::clicked, this, &CQuorbelDlg::onCapture);
    connect(button(ctl::kPreviousImage), &QAbstractButton::clicked, this, &CQuorbelDlg::onPreviousImage);
    connect(button(ctl::kNewPanorama), &QAbstractButton::clicked, this, &CQuorbelDlg::onNewPanorama);
    connect(button(ctl::kMakePanorama), &QAbstractButton::clicked, this, &CQuorbelDlg::onMakePanorama);
    connect(button(ctl::kCancelPanorama), &QAbstractButton::clicked, this, &CQuorbelDlg::onCancelPanorama);
    connect(list(ctl::kPanoramaKind), &QComboBox::activated, this, &CQuorbelDlg::onPanoramaKindChange);
    connect(list(ctl::kLensType), &QComboBox::activated, this, &CQuorbelDlg::onLensTypeChange);
}

void CQuorbelDlg::bindControls(Exchange direction)
{
    attach(isoCombo, control(ctl::kIso));
    for (std::size_t slot = 0; slot < shutterCombo.size(); ++slot)
        attach(shutterCombo[slot], control(session::shutterControls[slot]));
    attach(apertureCombo, control(ctl::kAperture));
    attach(whiteBalanceCombo, control(ctl::kWhiteBalance));
    attach(qualityCombo, control(ctl::kImageQuality));
    attach(meteringCombo, control(ctl::kMetering));
    attach(logEdit, control(ctl::kStatusLog));
    for (std::size_t slot = 0; slot < useCheck.size(); ++slot)
        attach(useCheck[slot], control(session::useControls[slot]));
    attach(timeLapseCheck, control(ctl::kTimeLapse));

    const std::pair<int, QString*> texts[] = {
        {ctl::kIntervalMinutes, &timeLapseInterval}, {ctl::kIntervalSeconds, &timeLapseInterval2}, {ctl::kShotCount, &timeLapseShots}};
    for (const auto& [number, member] : texts) {
        auto* edit = qobject_cast<QLineEdit*>(control(number));
        if (direction == Exchange::ToControls)
            edit->setText(*member);
        else
            *member = edit->text();
    }

    attach(cameraModeEdit, control(ctl::kCameraMode));
    attach(lensEdit, control(ctl::kLens));
    attach(imageNoEdit, control(ctl::kImageNo));
    if (lensSpin == nullptr)
        lensSpin = control(ctl::kLensSpin);
    attach(stepSizeEdit, control(ctl::kStepSize));
}

bool CQuorbelDlg::initialiseDialog()
{
    if (initialised)
        return true;
    initialised = true;

    bindControls(Exchange::ToControls);
    logEdit->setMaximumBlockCount(static_cast<int>(logLines.capacity()));
    if (clock)
        shoot_->clock = clock;

    // The menu's entry does what the button does, when the button can.
    QAction* make = sysMenu->addAction(QStringLiteral("Make Panorama"));
    connect(make, &QAction::triggered, this, &CQuorbelDlg::onMakePanorama);
    connect(sysMenu, &QMenu::aboutToShow, this, [this, make] { make->setEnabled(control(ctl::kMakePanorama)->isEnabled()); });
    control(ctl::kCancelPanorama)->setEnabled(false);
    setUpHead();

    // Linux gives a window no system menu to extend: the panel's context menu and F1 take its place.
    const QString aboutText = res::loadString(res::kAboutMenuString);
    if (!aboutText.isEmpty()) {
        sysMenu->addSeparator();
        QAction* about = sysMenu->addAction(aboutText);
        about->setData(kAboutCommand);
        connect(about, &QAction::triggered, this, [this] { onSysCommand(kAboutCommand, 0); });
    }

    setWindowIcon(hIcon);

    const QRect placeholder = control(ctl::kPreviewPlaceholder)->geometry();
    if (createPreviewWindow && openGlAvailable()) {
        preview->createPreview(placeholder, this);
        preview->timerId = preview->startRedrawing();
        preview->setFocus();
    } else {
        // Without OpenGL the preview cannot be shown; say so where it would be.
        preview->setGeometry(placeholder);
        if (createPreviewWindow) {
            auto* note = new QLabel(QStringLiteral("The preview needs OpenGL, which this display does not offer."), this);
            note->setObjectName(QStringLiteral("previewUnavailable"));
            note->setAlignment(Qt::AlignCenter);
            note->setWordWrap(true);
            note->setGeometry(placeholder);
            note->show();
        }
    }
    // The preview's scene in a window of its own, as a double-click on the preview opens it.
    auto* openPreview = new QAction(QStringLiteral("Open Preview Window"), this);
    openPreview->setObjectName(QStringLiteral("previewWindowAction"));
    openPreview->setEnabled(preview->glWindow() != nullptr);
    connect(openPreview, &QAction::triggered, preview, [this] { preview->showInWindow(); });

    // Still starting up: the defaults are sent and answered before the window shows.
    for (const auto& list : session::exposureLists) {
        selectItem(qobject_cast<QComboBox*>(control(list.control)), list.defaultPosition);
        sendExposure(list.control);
    }

    for (std::size_t slot = 0; slot < shutterCombo.size(); ++slot) {
        selectItem(shutterCombo[slot], session::shutterDefaults[slot]);
        tvCode[slot] = static_cast<int>(codes::shutterIndexToTv(session::shutterDefaults[slot]));
    }

    addLogLine(session::kFirstLogLine);
    for (const QString& line : session_.startupLines)
        addLogLine(line);
    shoot_->startUpSaid();  // what the session heard meanwhile follows the start-up's lines
    showShootingMode();
    // Started from a menu, the working directory is the home folder: say where pictures go, or
    // at once why they cannot go there.
    const QString& folder = this->folder();
    const QString unwritable = folder.isEmpty() ? QString() : unwritableReason(folder);
    addLogLine(folder.isEmpty()
                   ? QStringLiteral("Pictures cannot be saved: the folder Quorbel was started in no longer exists")
               : unwritable.isEmpty() ? QStringLiteral("Pictures are saved in %1").arg(folder)
                                      : QStringLiteral("Pictures cannot be saved in %1: %2").arg(folder, unwritable));

    useFlag.fill(0);
    for (std::size_t slot = 0; slot < shutterCombo.size(); ++slot)
        shutterCombo[slot]->setEnabled(slot == session::kBaseSlot);

    readPlanChoices();
    lensEdit->setText(QStringLiteral("18"));
    commitLens();   // the start-up lens is no keystroke: the plan follows it at once
    imageNoEdit->setText(QStringLiteral("12"));
    stepSizeEdit->setText(QStringLiteral("2"));

    shotDelay = 1;
    disableCameraControls();
    if (shoot_->cameraLost())
        disableAfterLoss();

    // The lens's plan is said above; a record restored with a plan of its own says that one too.
    const ring::ShootPlan started = plan();
    openShoot();
    const ring::ShootPlan& restored = plan();
    const bool samePlan = restored.kind == started.kind && restored.lensType == started.lensType
                          && restored.focalMm == started.focalMm && restored.positionCount() == started.positionCount();
    if (restored.kind == ring::PanoramaKind::WholeSphere && !samePlan)
        addLogLine(restored.summary());
    showPositionsShot();
    setUpKeyboard();

    // As a dialog does by default: the keyboard starts on the first control that takes it.
    if (QWidget* first = control(ctl::kOk))
        first->setFocus();
    return true;
}

void CQuorbelDlg::disableCameraControls()
{
    if (session_.sdkError == 0)
        return;
    for (int number : session::cameraControls)
        control(number)->setEnabled(false);
}

void CQuorbelDlg::sendExposure(int number)
{
    const session::ExposureList& list = session::exposureList(number);
    const auto code = session::exposureCode(list.items, qobject_cast<QComboBox*>(control(number))->currentIndex());
    if (!code)
        return;
    QString value = qobject_cast<QComboBox*>(control(number))->currentText().trimmed();
    if (value.isEmpty())
        value = QStringLiteral("(code 0x%1)").arg(*code, 0, 16);
    shoot_->askCamera([send = list.send, camera = session_.camera, code = *code] { return send(camera, code); },
                      QString::fromLatin1(list.setting), value);
}

void CQuorbelDlg::drainCameraCalls()
{
    shoot_->drainCameraCalls();
}

void CQuorbelDlg::onCameraLost(const QString& reason)
{
    shoot_->onCameraLost(reason);
}

bool CQuorbelDlg::cameraLost() const
{
    return shoot_->cameraLost();
}

void CQuorbelDlg::disableAfterLoss()
{
    std::vector<int> numbers(session::cameraControls.begin(), session::cameraControls.end());
    numbers.insert(numbers.end(), {ctl::kShutterBase, ctl::kCapture});
    const bool capturing = isCapturing();
    for (int number : numbers) {
        if (capturing && enabledBeforeRun.contains(number))
            enabledBeforeRun[number] = false;
        else if (!(capturing && number == ctl::kCapture))
            control(number)->setEnabled(false);
    }
}

void CQuorbelDlg::onApertureChange() { sendExposure(ctl::kAperture); }
void CQuorbelDlg::onWhiteBalanceChange() { sendExposure(ctl::kWhiteBalance); }
void CQuorbelDlg::onImageQualityChange() { sendExposure(ctl::kImageQuality); }
void CQuorbelDlg::onMeteringChange() { sendExposure(ctl::kMetering); }
void CQuorbelDlg::onIsoChange() { sendExposure(ctl::kIso); }

void CQuorbelDlg::onBaseShutterChange()
{
    const int base = shutterCombo[session::kBaseSlot]->currentIndex();
    tvCode[session::kBaseSlot] = static_cast<int>(codes::shutterIndexToTv(base));
    const auto code = static_cast<std::uint32_t>(tvCode[session::kBaseSlot]);
    const QString shown = shutterCombo[session::kBaseSlot]->currentText();
    shoot_->askCamera([camera = session_.camera, code] { return setShutterSpeed(camera, code); },
                      QStringLiteral("Shutter Speed"), shown.isEmpty() ? QStringLiteral("(no entry)") : shown);

    const std::array<int, 5> positions = session::bracketPositions(base, preview->stepSize);
    for (std::size_t slot : {0u, 1u, 3u, 4u}) {
        selectItem(shutterCombo[slot], positions[slot]);
        tvCode[slot] = static_cast<int>(codes::shutterIndexToTv(positions[slot]));
    }
    publishSlots();
}

void CQuorbelDlg::onBracketShutterChange(int slot)
{
    const auto s = static_cast<std::size_t>(slot);
    tvCode[s] = static_cast<int>(codes::shutterIndexToTv(shutterCombo[s]->currentIndex()));
    publishSlots();
}

void CQuorbelDlg::onUseClicked(int slot)
{
    const auto s = static_cast<std::size_t>(slot);
    useFlag[s] = useFlag[s] == 0 ? 1 : 0;
    shutterCombo[s]->setEnabled(useFlag[s] == 1);
    publishSlots();
}

void CQuorbelDlg::onStepSizeChange()
{
    stepSizeText = stepSizeEdit->text();
    preview->stepSize = leadingInt(stepSizeText);
}

// The sequence reads each slot's box and code as the slot comes up; the panel hands them over
// whenever they change.
void CQuorbelDlg::publishSlots()
{
    std::array<session::SlotState, session::kSlots> states{};
    for (std::size_t slot = 0; slot < states.size(); ++slot) {
        states[slot].ticked = useCheck[slot] != nullptr && useCheck[slot]->isChecked();
        states[slot].code = static_cast<std::uint32_t>(tvCode[slot]);
    }
    shoot_->setSlots(states);
}

bool CQuorbelDlg::isCapturing() const
{
    return shoot_->isCapturing();
}

void CQuorbelDlg::onCapture()
{
    commitLens();  // a lens typed just before shoots its own ring
    if (isCapturing()) {
        // Only a time lapse leaves the button enabled, as "Stop".
        shoot_->stop();
        control(ctl::kCapture)->setEnabled(false);
        return;
    }
    if (!timeLapseCheck->isChecked()) {
        captureBracketSet();
        return;
    }
    bindControls(Exchange::FromControls);
    const session::TimeLapseInput input = session::readTimeLapse(timeLapseShots, timeLapseInterval, timeLapseInterval2);
    if (!input.plan) {
        addLogLine(input.error);
        return;
    }
    if (clock)
        shoot_->clock = clock;
    publishSlots();
    shoot_->startTimeLapse(*input.plan, ringPosition(), preview->imageCount, shotDelay);
}

void CQuorbelDlg::captureBracketSet()
{
    if (isCapturing())
        return;
    if (clock)
        shoot_->clock = clock;
    publishSlots();
    shoot_->startSet(ringPosition(), preview->imageCount, shotDelay);
}

// Nothing may change a code or start a second run while one goes: the camera settings, the
// shutter lists, the "Use:" boxes, the step and time-lapse fields and Capture itself (which
// stays as "Stop" in a time lapse). They come back as they were.
void CQuorbelDlg::lockControls(bool timeLapse)
{
    static constexpr std::array locked{
        ctl::kAperture,       ctl::kWhiteBalance,     ctl::kImageQuality, ctl::kMetering,         ctl::kIso,
        ctl::kShutterMinus2,  ctl::kShutterMinus1,    ctl::kShutterBase,  ctl::kShutterPlus1,     ctl::kShutterPlus2,
        ctl::kUseMinus2,      ctl::kUseMinus1,        ctl::kUseBase,      ctl::kUsePlus1,         ctl::kUsePlus2,
        ctl::kStepSize,       ctl::kTimeLapse,        ctl::kShotCount,    ctl::kIntervalMinutes,  ctl::kIntervalSeconds,
        ctl::kCapture,        ctl::kMakePanorama,     ctl::kPanoramaKind, ctl::kLensType};
    enabledBeforeRun.clear();
    clearPanoramaOutcome();
    // Disabling the control that has the keyboard would hand it to the next one, maybe a read-only field.
    focusBeforeRun_ = isAncestorOf(QApplication::focusWidget()) ? QApplication::focusWidget() : nullptr;
    for (int number : locked) {
        QWidget* w = control(number);
        enabledBeforeRun.insert(number, !w->testAttribute(Qt::WA_Disabled));
        w->setEnabled(false);
    }
    if (timeLapse) {
        auto* capture = qobject_cast<QAbstractButton*>(control(ctl::kCapture));
        setCaptureText(QStringLiteral("Stop"));
        capture->setEnabled(true);
    }
}

void CQuorbelDlg::onRunEnded()
{
    setCaptureText(QStringLiteral("Capture"));
    for (auto it = enabledBeforeRun.cbegin(); it != enabledBeforeRun.cend(); ++it)
        control(it.key())->setEnabled(it.value());
    enabledBeforeRun.clear();
    if (QWidget* back = std::exchange(focusBeforeRun_, nullptr); back != nullptr && back->isEnabled())
        back->setFocus(Qt::OtherFocusReason);
    if (closeAfterRun) {
        const int result = *std::exchange(closeAfterRun, std::nullopt);
        shoot_->writeSummary();
        QDialog::done(result);
    }
}

// Assistive tools name the button by what it shows.
void CQuorbelDlg::setCaptureText(const QString& text)
{
    auto* capture = qobject_cast<QAbstractButton*>(control(ctl::kCapture));
    capture->setText(text);
    capture->setAccessibleName(text);
}

bool CQuorbelDlg::confirmStop()
{
    const QString text = shoot_->closeQuestion();
    if (askQuestion)
        return askQuestion(text);
    // No is the default: a stray Enter keeps the run going.
    return QMessageBox::question(this, QGuiApplication::applicationDisplayName(), text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

void CQuorbelDlg::done(int result)
{
    if (!isCapturing()) {
        shoot_->writeSummary();
        QDialog::done(result);
        return;
    }
    // A stray key or click must not end a long run: closing asks first, except when the program
    // is asked to end.
    if (!quitting_ && !closeAfterRun) {
        const bool stop = confirmStop();
        if (!stop && !quitting_)
            return;
        if (!isCapturing()) {
            // The run ended while the question was open: its last line is said before closing.
            shoot_->writeSummary();
            if (isVisible())
                QDialog::done(result);
            return;
        }
    }
    // Pictures already on their way are downloaded before the program shuts the camera down.
    if (!closeAfterRun)
        addLogLine(QStringLiteral("Closing when the shot in progress is over..."));
    closeAfterRun = result;
    shoot_->stop();
}

void CQuorbelDlg::onLensChange()
{
    lensText = lensEdit->text();
    preview->lensMm = leadingInt(lensText);
    preview->imageCount = ring::imageCountForLens(preview->lensMm, preview->overlap);
    // A lens of 0 or less cannot be looked through: the simulated camera keeps its last one.
    if (session_.optics != nullptr && preview->lensMm > 0)
        session_.optics->setFocalLength(preview->lensMm);
    imageNoEdit->setText(QString::number(preview->imageCount));
    bindControls(Exchange::FromControls);
    // "24" typed passes through "2": only the value committed may begin a new panorama.
    if (!restoringRing_)
        lensCommit_->start();
    preview->update();
}

void CQuorbelDlg::commitLens()
{
    if (!lensCommit_->isActive())
        return;  // nothing typed since the last decision
    lensCommit_->stop();
    if (!restoringRing_)
        planFollows(true);
}

void CQuorbelDlg::onNextImage()
{
    preview->nextImage();
    preview->update();
}

void CQuorbelDlg::onPreviousImage()
{
    preview->previousImage();
    preview->update();
}

void CQuorbelDlg::onPauseClicked() {}

void CQuorbelDlg::addLogLine(QString line)
{
    logLines.add(line);
    logText = logLines.text();
    logEdit->appendPlainText(line);
    QScrollBar* bar = logEdit->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void CQuorbelDlg::showShootingMode()
{
    // Read before the window is first shown, so waiting for the answer holds up no window.
    std::uint32_t mode = 0;
    const bool read =
        shoot_->runNow([&mode, camera = session_.camera] { return getShootingMode(camera, mode); }).result == err::Ok;
    const session::ModeDisplay display = session::shootingModeDisplay(read ? std::optional(mode) : std::nullopt);
    cameraModeEdit->setText(display.text);
    switch (display.then) {
    case session::ModeDisplay::Then::Nothing:
        break;
    case session::ModeDisplay::Then::WarnFullAuto:
        if (showMessage) {
            showMessage(session::kFullAutoWarning);
        } else {
            QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), session::kFullAutoWarning,
                            QMessageBox::Ok, this);
            box.exec();
        }
        break;
    case session::ModeDisplay::Then::LogUnknown:
        addLogLine(session::kUnknownModeLine);
        break;
    }
    if (!display.note.isEmpty())
        addLogLine(display.note);
}

void CQuorbelDlg::onSysCommand(unsigned command, qintptr /*extra*/)
{
    switch (command & 0xFFF0) {
    case kAboutCommand:
        if (runAbout) {
            runAbout();
        } else {
            CAboutDlg about(this);
            about.exec();
        }
        return;
    case 0xF060: reject(); return;            // close
    case 0xF020: showMinimized(); return;     // minimise
    case 0xF030: showMaximized(); return;     // maximise
    case 0xF120: showNormal(); return;        // restore
    default: return;
    }
}

// The preview learns the panel's size once when the panel is maximised and once when it is
// restored from that state, never on other size changes.
void CQuorbelDlg::onResize(int sizeType, int cx, int cy)
{
    const auto forward = [&] {
        if (sizePreview)
            sizePreview(sizeType, cx, cy);
        else
            preview->handleSize(sizeType, cx, cy);
    };
    if (sizeType == sizeMaximised) {
        forward();
        preview->isMaximised = true;
    } else if (sizeType == sizeRestored && preview->isMaximised) {
        forward();
        preview->isMaximised = false;
    }
}

// Qt reports a state change and a new size separately; the panel's size handler hears each
// distinct (type, size) once, as a window system's single size message would tell it.
void CQuorbelDlg::deliverSize()
{
    const Qt::WindowStates state = windowState();
    const int type = (state & Qt::WindowMinimized)   ? sizeMinimised
                     : (state & Qt::WindowMaximized) ? sizeMaximised
                                                     : sizeRestored;
    if (type == lastSizeType && size() == lastSize)
        return;
    lastSizeType = type;
    lastSize = size();
    onResize(type, width(), height());
}

void CQuorbelDlg::showEvent(QShowEvent* event)
{
    if (!initialised)
        initialiseDialog();
    QDialog::showEvent(event);
}

void CQuorbelDlg::paintEvent(QPaintEvent* event)
{
    if (!isMinimized()) {
        QDialog::paintEvent(event);
        return;
    }
    // Where the platform paints a minimised window itself, this never runs.
    QPainter painter(this);
    const int icon = style()->pixelMetric(QStyle::PM_LargeIconSize);
    const int x = session::minimisedIconOffset(width(), icon);
    const int y = session::minimisedIconOffset(height(), icon);
    hIcon.paint(&painter, x, y, icon, icon);
}

void CQuorbelDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    deliverSize();
}

void CQuorbelDlg::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        deliverSize();
}

// Enter in a field commits the field, and goes no further: it never presses OK, which would
// close the window.
void CQuorbelDlg::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    QWidget* focus = focusWidget();
    if (enter && (qobject_cast<QLineEdit*>(focus) || qobject_cast<QComboBox*>(focus)
                  || qobject_cast<QPlainTextEdit*>(focus))) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CQuorbelDlg::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    for (const char* name : {"newPanoramaAction", "shootPanoramaAction", "headAction", "previewWindowAction"})
        if (auto* action = findChild<QAction*>(QLatin1String(name), Qt::FindDirectChildrenOnly))
            menu.addAction(action);
    addPlanMenus(menu);
    addTimeLapseMenu(menu);
    menu.addActions(sysMenu->actions());
    if (!menu.isEmpty())
        menu.exec(event->globalPos());
}

stitch::PanoramaMaker& CQuorbelDlg::panoramaMaker()
{
    if (!maker_) {
        maker_ = std::make_unique<stitch::PanoramaMaker>();
        // Emitted on the maker's thread, delivered here queued.
        connect(maker_.get(), &stitch::PanoramaMaker::logLine, this, &CQuorbelDlg::addLogLine);
        connect(maker_.get(), &stitch::PanoramaMaker::progress, this, &CQuorbelDlg::showPanoramaProgress);
        connect(maker_.get(), &stitch::PanoramaMaker::finished, this, &CQuorbelDlg::onPanoramaFinished);
    }
    return *maker_;
}

bool CQuorbelDlg::isMakingPanorama() const
{
    return makingPanorama;
}

void CQuorbelDlg::onMakePanorama()
{
    if (makingPanorama || isCapturing())
        return;
    commitLens();
    makePanoramaOf(currentPanorama());
}

void CQuorbelDlg::makePanoramaOf(const shoot::Panorama& panorama)
{
    if (makingPanorama || isCapturing())
        return;
    // A time lapse's panorama is made in its own folder, beside its pictures.
    if (!panoramaMaker().start(panorama, panorama.folder.isEmpty() ? folder() : QDir(folder()).filePath(panorama.folder)))
        return;
    makingPanorama = true;
    captureBeforePanorama = control(ctl::kCapture)->isEnabled();
    control(ctl::kCapture)->setEnabled(false);
    control(ctl::kMakePanorama)->setEnabled(false);
    control(ctl::kCancelPanorama)->setEnabled(true);
    startPanoramaProgress();
}

void CQuorbelDlg::onCancelPanorama()
{
    if (!makingPanorama)
        return;
    panoramaMaker().cancel();
    control(ctl::kCancelPanorama)->setEnabled(false);
}

void CQuorbelDlg::onPanoramaFinished(const stitch::PanoramaResult& result)
{
    makingPanorama = false;
    control(ctl::kCapture)->setEnabled(captureBeforePanorama && !cameraLost());
    control(ctl::kMakePanorama)->setEnabled(true);
    control(ctl::kCancelPanorama)->setEnabled(false);
    stopPanoramaProgress();
    auto* bar = qobject_cast<QProgressBar*>(control(ctl::kPanoramaProgress));
    using Outcome = stitch::PanoramaResult::Outcome;
    bar->setValue(result.outcome == Outcome::Made ? 100 : 0);
    bar->setFormat(result.outcome == Outcome::Made        ? QStringLiteral("Panorama made")
                   : result.outcome == Outcome::Cancelled ? QStringLiteral("Cancelled")
                                                          : QString());
    if (result.outcome != Outcome::Made || result.thumbnail.isNull())
        return;
    // A window of its own, so the panel's layout stays as it is and the photographer can keep
    // it open, move it or close it while shooting on.
    if (thumbnailWindow_ == nullptr) {
        thumbnailWindow_ = new QLabel(this, Qt::Tool);
        thumbnailWindow_->setObjectName(QStringLiteral("panoramaThumbnail"));
        thumbnailWindow_->setAlignment(Qt::AlignCenter);
    }
    thumbnailWindow_->setPixmap(QPixmap::fromImage(result.thumbnail));
    thumbnailWindow_->setWindowTitle(QFileInfo(result.jpegPath).fileName());
    thumbnailWindow_->setToolTip(QStringLiteral("%1\n%2").arg(result.jpegPath, result.hdrPath));
    thumbnailWindow_->adjustSize();
    thumbnailWindow_->show();
    thumbnailWindow_->raise();
}

int CQuorbelDlg::ringPosition() const
{
    const int count = preview->imageCount;
    return count > 0 ? (preview->currentImage % count + count) % count : 0;
}

}  // namespace quorbel
