#pragma once
// The control panel: the program's one main window, built from window template 102. It holds
// every control, the OpenGL preview laid over the placeholder 1031, and the state the panel's
// handlers share: the five bracket codes and use flags, the delay between shots and the log.

#include "panel/PanelSession.h"
#include "panel/StatusLog.h"
#include "shoot/ShootTypes.h"

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QString>

#include <array>
#include <chrono>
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

struct DownloadFailure;
class oglInterface;
namespace panel {
class CameraCommands;
class CaptureRunner;
class SequenceClock;
class ShootKeeper;
class UnsavedRetry;
struct CallResult;
}  // namespace panel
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
    // first capture starts.
    std::shared_ptr<panel::SequenceClock> clock;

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
    bool cameraLost() const { return cameraLost_; }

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
    // How long the last line of a run that lost pictures waits for the downloads still on their way.
    std::chrono::milliseconds downloadWait{std::chrono::seconds(30)};

    // The panorama being shot: for each ring position shot, its latest set.
    shoot::Panorama currentPanorama() const;
    // The folder the shoot record is kept in, read when the panel initialises; empty: the
    // working directory, where pictures are saved.
    QString shootFolder;
    // "New Panorama": an empty ring begins; what was shot stays in the folder and the record.
    void onNewPanorama();
    panel::ShootKeeper& shootKeeper();
    // The ring position the preview highlights: currentImage modulo imageCount.
    int ringPosition() const;

    // "Make Panorama" makes the current panorama with Hugin's tools, off the window's thread;
    // the progress bar follows it and Cancel ends it. Capture waits meanwhile: the tools take
    // both cores, and a picture shot then would miss the panorama being made.
    void onMakePanorama();
    void onCancelPanorama();
    bool isMakingPanorama() const;
    stitch::PanoramaMaker& panoramaMaker();
    // The finished panorama's thumbnail, in a window of its own beside the panel; null before.
    QLabel* panoramaThumbnail() const { return thumbnailWindow_; }

    // Preview controls.
    void onLensChange();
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
    panel::StatusLog logLines;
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
    void sendExposure(int control);
    void reportRefused(const QString& setting, const QString& value, const panel::CallResult& result);
    // Asks the camera on the calls' thread; what it refuses is said when the answer comes. While
    // initialising (before the window is shown) it waits for the answer.
    void askCamera(std::function<SdkError()> call, const QString& setting, const QString& value);
    void sayAfterStart(const QString& line);
    void disableAfterLoss();
    void deliverSize();
    panel::CaptureRunner& runner();
    void publishSlots();
    void lockControls(bool timeLapse);
    void onRunFinished();
    void setCaptureText(const QString& text);
    bool confirmStop();
    // A run's pictures: how many were due, taken, saved and not saved, said at its end when any
    // shot failed or any picture was not saved.
    void startCounting(bool timeLapse);
    void onDownloadSaved();
    void onDownloadFailed(const DownloadFailure& failure);
    void onRunLine(const QString& line);
    // A download's line waits while a shot's own line is still to come.
    void sayDownloadLine(const QString& line);
    void releaseHeldLines();
    void summaryIfComplete();
    void writeSummary();
    // The shoot record: opened at the end of initialisation, fed by runs and downloads.
    void openShoot();
    shoot::ShotSettings shotSettings() const;
    void onPanoramaFinished(const stitch::PanoramaResult& result);

    PanelSession session_;
    QHash<int, QWidget*> controls;
    QMenu* sysMenu = nullptr;
    bool initialised = false;
    bool initialising = false;
    bool capturing = false;
    QStringList refusedAtStart;   // settings refused while initialising, logged after its lines
    bool cameraLost_ = false;
    // The panel's camera calls run here, one at a time, off the window's thread.
    std::unique_ptr<panel::CameraCommands> commands_;
    std::unique_ptr<panel::CaptureRunner> runner_;
    std::unique_ptr<panel::ShootKeeper> shoot_;
    // Pictures held in the camera's memory whose download failed, offered again once they fit.
    std::unique_ptr<panel::UnsavedRetry> unsavedRetry_;
    bool restoringRing_ = false;  // the lens field follows a restored ring: no new panorama
    QHash<int, bool> enabledBeforeRun;
    std::optional<int> closeAfterRun;
    bool quitting_ = false;
    bool runIsTimeLapse_ = false;
    bool shotLinePending_ = false;
    QStringList heldLines_;
    struct RunCount {
        bool counting = false;   // the run's downloads are counted
        bool ended = false;      // the run is over; its downloads may still come
        bool stopping = false;   // stopped because pictures cannot be saved
        bool timeLapse = false;
        int due = 0;
        int taken = 0;
        int saved = 0;
        QStringList notSaved;    // each with where it still is
    } count_;
    QTimer* summaryTimer_ = nullptr;
    std::unique_ptr<stitch::PanoramaMaker> maker_;
    bool makingPanorama = false;
    bool captureBeforePanorama = true;
    QLabel* thumbnailWindow_ = nullptr;
    int lastSizeType = -1;
    QSize lastSize;
};

}  // namespace quorbel
