#pragma once
// The control panel: the program's one main window, built from window template 102. It holds
// every control, the OpenGL preview laid over the placeholder 1031, and the state the panel's
// handlers share: the five bracket codes and use flags, the delay between shots and the log.

#include "ring/SpherePlan.h"
#include "head/HeadChoice.h"
#include "session/PanelSession.h"
#include "session/StatusLog.h"
#include "shoot/ShootTypes.h"
#include "stitch/TimeLeft.h"

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QComboBox;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace quorbel {

class oglInterface;
namespace base {
class SequenceClock;
}  // namespace base
namespace session {
class ShootKeeper;
class ShootSession;
}  // namespace session
namespace stitch {
class PanoramaMaker;
struct PanoramaResult;
}  // namespace stitch

class CQuorbelDlg : public QDialog {
    Q_OBJECT
public:
    // The application hands the panel its camera and the outcome of the start-up.
    explicit CQuorbelDlg(PanelSession session, QWidget* parent = nullptr);
    explicit CQuorbelDlg(QWidget* parent = nullptr) : CQuorbelDlg(PanelSession{}, parent) {}
    ~CQuorbelDlg() override;

    const PanelSession& session() const { return session_; }
    // The shoot the panel draws: its runs, its record, its log lines.
    session::ShootSession& shootSession() { return *shoot_; }

    // Size types of onResize.
    static constexpr int sizeRestored = 0;
    static constexpr int sizeMinimised = 1;
    static constexpr int sizeMaximised = 2;
    static constexpr unsigned kAboutCommand = 0x0010;

    // Hooks that tests replace so that nothing blocks on a modal window: the message box owned
    // by the panel (OK only), the About box's modal run, and the preview's size handler.
    std::function<void(const QString& text)> showMessage;
    std::function<void()> runAbout;
    // The question asked before closing while a run goes; true: stop the run and close.
    std::function<bool(const QString& text)> askQuestion;
    std::function<void(int type, int cx, int cy)> sizePreview;
    // Tests that need no OpenGL window leave the preview uncreated; its parameters still work.
    bool createPreviewWindow = true;
    // The clock captures wait on; tests hand in one whose waits return at once. Read when the
    // panel initialises and when a capture starts.
    std::shared_ptr<base::SequenceClock> clock;

    // The one-time initialisation. Runs by itself before the window is first shown; calling it
    // again does nothing.
    bool initialiseDialog();
    bool isInitialised() const { return initialised; }
    // Tests: waits for the camera calls asked so far and delivers their results.
    void drainCameraCalls();

    enum class Exchange { ToControls, FromControls };
    void bindControls(Exchange direction);
    void disableCameraControls();

    // Window commands: 16 (low four bits ignored) opens the About box; close, minimise,
    // maximise and restore do what the window system does.
    void onSysCommand(unsigned command, qintptr extra);
    void onResize(int sizeType, int cx, int cy);

    void addLogLine(QString line);
    void showShootingMode();
    // The camera went away: said once; the camera controls and Capture are disabled and a run
    // ends after the shot in progress, since every later camera call would fail.
    void onCameraLost(const QString& reason);
    bool cameraLost() const;

    // Exposure lists: each asks the camera for the chosen item's code at once; the call runs off
    // the window's thread, and a refusal is said when the answer comes.
    void onApertureChange();
    void onWhiteBalanceChange();
    void onImageQualityChange();
    void onMeteringChange();
    void onIsoChange();

    // Shutter bracketing.
    void onBaseShutterChange();
    void onBracketShutterChange(int slot);
    void onUseClicked(int slot);
    void onStepSizeChange();

    // Capture: a bracketed set, or with "Time Lapse" ticked a run of sets; while a time lapse
    // runs the button reads "Stop" and ends it. Both run off the window's thread; the controls
    // that could change a code or start another run are disabled meanwhile.
    void onCapture();
    void captureBracketSet();
    bool isCapturing() const;
    // Closing the window during a run asks first; confirmed, it ends the run after the shot in
    // progress, then closes.
    void done(int result) override;
    // The program is ending (a quit signal): closing asks nothing.
    void endWithoutAsking() { quitting_ = true; }

    // The panorama being shot: for each ring position shot, its latest set.
    shoot::Panorama currentPanorama() const;
    // The one folder of the shoot, decided at start-up: pictures are saved, recorded and read
    // there, and the panorama is made there. Empty: the folder Quorbel was started in is gone.
    const QString& folder() const;
    // "New Panorama": an empty ring begins; what was shot stays in the folder and the record.
    void onNewPanorama();
    session::ShootKeeper& shootKeeper();
    // The ring position the preview highlights: currentImage modulo imageCount.
    int ringPosition() const;

    // "Make Panorama" makes the current panorama with Hugin's tools, off the window's thread;
    // the progress bar follows it and Cancel ends it. Capture waits meanwhile: the tools take
    // both cores, and a picture shot then would miss the panorama being made.
    void onMakePanorama();
    // Make Panorama of any panorama of the record: one of a time lapse, from its own folder.
    void makePanoramaOf(const shoot::Panorama& panorama);
    void onCancelPanorama();
    bool isMakingPanorama() const;
    stitch::PanoramaMaker& panoramaMaker();
    // The finished panorama's thumbnail, in a window of its own beside the panel; null before.
    QLabel* panoramaThumbnail() const { return thumbnailWindow_; }

    // The plan: the "Panorama" and "Lens type" lists, remembered between runs. A change of either,
    // or of the lens, with positions already shot asks whether to start a new panorama; "No" keeps
    // the panorama, its plan and its settings. A plan that cannot be made is refused, saying why.
    void onPanoramaKindChange();
    void onLensTypeChange();
    const ring::ShootPlan& plan() const;
    QComboBox* panoramaCombo = nullptr;
    QComboBox* lensTypeCombo = nullptr;

    // "Shoot Panorama": with a motorised head, every position of the ring not yet shot, each with
    // its bracketed set, the head turning between them; while it runs the button reads "Stop".
    void onShootPanorama();
    // "Head...": the head dialog; the choice is remembered and used from the next run on, and a
    // port that cannot be opened is said at once.
    void onHeadDialog();
    void applyHead(const head::HeadChoice& choice);
    // Tests replace the Head dialog's modal run: the choice, or nothing for Cancel.
    std::function<std::optional<head::HeadChoice>(const head::HeadChoice& current)> chooseHead;

    // Preview controls. The ring follows each keystroke of the lens field; whether a new
    // panorama begins is decided when the field is committed: Enter, leaving it, or a pause.
    void onLensChange();
    void commitLens();
    void onNextImage();
    void onPreviousImage();
    void onPauseClicked();

    // Members, in declaration order.
    oglInterface* preview = nullptr;
    std::array<QComboBox*, 5> shutterCombo{};
    QComboBox* apertureCombo = nullptr;
    QComboBox* whiteBalanceCombo = nullptr;
    QComboBox* qualityCombo = nullptr;
    QComboBox* meteringCombo = nullptr;
    QLineEdit* lensEdit = nullptr;
    QString lensText;
    QLineEdit* imageNoEdit = nullptr;
    QWidget* lensSpin = nullptr;
    QComboBox* isoCombo = nullptr;
    QString logText;
    QPlainTextEdit* logEdit = nullptr;
    std::array<QCheckBox*, 5> useCheck{};
    std::array<int, 5> useFlag{};
    std::array<int, 5> tvCode{};
    QCheckBox* timeLapseCheck = nullptr;
    QString timeLapseInterval;
    QString timeLapseInterval2;
    QString timeLapseShots;
    QLineEdit* cameraModeEdit = nullptr;
    QString stepSizeText;
    QLineEdit* stepSizeEdit = nullptr;
    int shotDelay = 1;
    session::StatusLog logLines;
    QIcon hIcon;

    QWidget* control(int number) const;
    QMenu* systemMenu() const { return sysMenu; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void connectHandlers();
    // Tab order, shortcuts in the menu, tooltips, read-only fields that look it.
    void setUpKeyboard();
    void connectSession();
    void sendExposure(int control);
    void disableAfterLoss();
    void deliverSize();
    void publishSlots();
    void lockControls(bool timeLapse);
    void onRunEnded();
    void setCaptureText(const QString& text);
    bool confirmStop();
    // The shoot record: opened at the end of initialisation, fed by runs and downloads.
    void openShoot();
    shoot::ShotSettings shotSettings() const;
    void onPanoramaFinished(const stitch::PanoramaResult& result);
    // The progress bar: the step and the time left while a panorama is made; its outcome is
    // cleared at the next action (a run, New Panorama).
    void startPanoramaProgress();
    void showPanoramaProgress(const QString& step, int percent);
    void stopPanoramaProgress();
    void clearPanoramaOutcome();
    stitch::TimeLeft::Time panoramaNow() const;
    // The plan the controls ask for; applied, asked about, refused or put back.
    void planFollows(bool fromLens);
    void addPlanMenus(QMenu& menu);
    // "Make Panorama of": each panorama of a time lapse, by its folder.
    void addTimeLapseMenu(QMenu& menu);
    void showPlanControls(const ring::ShootPlan& plan);
    void showPositionsShot();
    void readPlanChoices();
    void keepPlanChoices() const;
    // The Shoot Panorama button and the menu's Shoot Panorama and Head entries.
    void setUpHead();

    PanelSession session_;
    QHash<int, QWidget*> controls;
    QMenu* sysMenu = nullptr;
    bool initialised = false;
    // The camera calls, runs, record and their lines; the panel draws what it says.
    std::unique_ptr<session::ShootSession> shoot_;
    bool restoringRing_ = false;  // the lens field follows a restored ring: no new panorama
    QTimer* lensCommit_ = nullptr;  // the pause after which a typed lens counts as committed
    QHash<int, bool> enabledBeforeRun;
    QPointer<QWidget> focusBeforeRun_;  // where the keyboard goes back to when the run ends
    std::optional<int> closeAfterRun;
    bool quitting_ = false;
    std::unique_ptr<stitch::PanoramaMaker> maker_;
    bool makingPanorama = false;
    bool captureBeforePanorama = true;
    QLabel* thumbnailWindow_ = nullptr;
    stitch::TimeLeft panoramaTime_;
    QTimer* panoramaTick_ = nullptr;  // the time left told again while a step goes
    std::shared_ptr<head::PanoramicHead> startHead_;  // the head start-up chose
    head::HeadChoice headChoice_;
    int lastSizeType = -1;
    QSize lastSize;
};

}  // namespace quorbel
