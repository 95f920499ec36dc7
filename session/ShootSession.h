#pragma once
// The shoot session: everything a shoot does between the camera and the photographer, without a
// widget. It owns the queue of camera calls, the capture runner, the shoot keeper and the retry of
// pictures held in the camera's memory; it counts each run and writes its summary, holds the lines
// about a shot until the shot's own line, stops a run whose next picture would fail to save the
// same way, and ends a run when the camera goes away. It says what happens through its signals;
// the control panel binds its controls to it and draws what it says.

#include "base/SequenceClock.h"
#include "camera/CameraSdk.h"
#include "session/CallResult.h"
#include "session/CaptureSequence.h"
#include "session/PanelSession.h"
#include "session/TimeLapse.h"
#include "ring/SpherePlan.h"
#include "shoot/ShootTypes.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace quorbel {

struct DownloadFailure;
struct SavedFile;
namespace session {

class CameraCommands;
class CaptureRunner;
class ShootKeeper;
class UnsavedRetry;

class ShootSession : public QObject {
    Q_OBJECT
public:
    // `setup` names the camera, the start-up's result and the head; its lines are the panel's.
    explicit ShootSession(PanelSession setup, QObject* parent = nullptr);
    // A run still going ends after the shot in progress; the calls still asked for are made.
    ~ShootSession() override;

    // The clock runs and retries wait on, read when the first one needs it; null: the steady clock.
    std::shared_ptr<base::SequenceClock> clock;
    // How long the last line of a run that lost pictures waits for the downloads still on their way.
    std::chrono::milliseconds downloadWait{std::chrono::seconds(30)};
    // What the panel shows as set on the camera, for the record of each picture; empty: nothing.
    std::function<shoot::ShotSettings()> shotSettings;
    // The exposures the panel would shoot a press with; empty: none kept.
    std::function<shoot::ShootExposures()> shootExposures;

    // Start-up: until the panel has written its first lines, what the session has to say waits,
    // and camera calls are made at once (the window is not shown yet). A refusal said meanwhile
    // without a camera is dropped: the start-up's lines already say why.
    bool isStartingUp() const { return startingUp_; }
    void startUpSaid();

    // Camera calls, one at a time off the window's thread. A refusal is said when its answer
    // comes, in the camera's words: "Camera refused ISO Speed 1600: ...".
    void askCamera(std::function<SdkError()> call, const QString& setting, const QString& value);
    // Waits for the answer: only before the window is shown.
    session::CallResult runNow(std::function<SdkError()> call);
    // Tests: waits for the calls asked so far and delivers their answers.
    void drainCameraCalls();

    // The camera went away: said once; a run ends after the shot in progress, and cameraGone
    // tells the panel to disable what needs the camera.
    void onCameraLost(const QString& reason);
    bool cameraLost() const { return cameraLost_; }

    // The shoot record, kept in the folder the pictures are saved in (the setup's). A restored
    // ring comes back with its lens, and the highlight moves to its first position not yet shot,
    // where the next press goes on.
    void openShoot(int imageCount, double focalMm);
    // The one folder of the shoot: pictures, record and panorama.
    const QString& folder() const { return setup_.downloads.folder; }
    session::ShootKeeper& shootKeeper();
    shoot::Panorama currentPanorama() const;
    void ringChanged(int imageCount, double focalMm);
    void newPanorama();
    // The plan runs follow: its positions in order, a ring or the whole sphere. The panel sets it
    // whenever the lens, the lens type or the Panorama choice changes.
    void setPlan(const ring::ShootPlan& plan);
    // The record's panorama follows the plan set.
    void planChanged(const ring::ShootPlan& plan);
    const ring::ShootPlan& plan() const { return plan_; }

    // Runs. The slots are read as each comes up; a run starts at `position` of a ring of
    // `imageCount`. Each start says first the summary of the last run, if it is still awaited.
    void setSlots(const std::array<session::SlotState, session::kSlots>& states);
    bool startSet(int position, int imageCount, int shotDelay);
    bool startTimeLapse(const session::TimeLapsePlan& plan, int position, int imageCount, int shotDelay);
    // Shoot Panorama: every position of the ring not yet shot, from `position` round, each turned
    // to and shot with its bracketed set. False, saying why, when there is nothing to shoot or no
    // head to turn.
    bool startPanorama(int position, int imageCount, int shotDelay);
    bool isPanorama() const { return panorama_; }
    // Shoot Panorama with Time Lapse ticked: each of the plan's sets is a whole panorama (every
    // position of the plan, from the first), started "Interval" apart, start to start; between
    // them the head waits at the first position. Each is a panorama of the record with a folder
    // of its own, named by its start. False, saying why, when there is no head to turn.
    bool startPanoramaLapse(const session::TimeLapsePlan& plan, int imageCount, int shotDelay);
    // The head the camera stands on; a new one only between runs. True when the program turns it.
    void setHead(std::shared_ptr<head::PanoramicHead> head);
    bool headIsMotorised() const { return setup_.head && setup_.head->isMotorised(); }
    // Where the head measured itself at each position Shoot Panorama shot, in this session.
    const QHash<int, head::Aim>& measuredAims() const { return measuredAims_; }
    // Ends the run after the shot in progress.
    void stop();
    bool isCapturing() const { return capturing_; }
    bool isTimeLapse() const { return timeLapse_; }
    // The question asked before closing while a run goes.
    QString closeQuestion() const;
    // The run's last line, now, with what is known: the panel is closing.
    void writeSummary();

signals:
    void logLine(const QString& line);
    // The highlighted ring position is now `position`: a run moved on, or a restored ring goes on there.
    void ringMoved(int position);
    // A record restored a ring of this size, shot with this lens.
    void ringRestored(int imageCount, double focalMm);
    // A restored panorama with positions shot goes on with the exposures it was shot with.
    void exposuresRestored(const quorbel::shoot::ShootExposures& exposures);
    // ... with this plan; runs follow it from now on.
    void planRestored(const quorbel::ring::ShootPlan& plan);
    void framePicture(int position, const QImage& thumbnail);
    void frameUnreadable(int position);
    void frameWarning(int position, bool warning);
    void framesCleared();
    // A run starts: what could change a code or start another run is locked; a time lapse
    // keeps Capture as "Stop".
    void runStarted(bool timeLapse);
    // The run is over: the controls come back as they were.
    void runEnded();
    // The run stops after the shot in progress because pictures cannot be saved: no Stop to press.
    void runStopping();
    // The camera went away: what needs it is disabled.
    void cameraGone();

private:
    // Shoot Panorama without a head the program turns: says so.
    bool saidNoMotorisedHead();
    bool saidNothingToShoot();
    session::CaptureRunner& runner();
    session::UnsavedRetry& unsavedRetry();
    std::shared_ptr<base::SequenceClock> theClock();
    shoot::ShotSettings settings() const;
    bool begin(bool timeLapse, bool panorama = false);
    void noteExposures();
    void onHeadMeasured(int position, head::Aim aim);
    void onPanoramaBegins(int number, const QDateTime& started);
    void reportRefused(const QString& setting, const QString& value, const session::CallResult& result);
    void say(const QString& line);
    // The back-end's reports, each consumed in one place.
    void onPictureSaved(const SavedFile& file);
    void onDownloadFailed(const DownloadFailure& failure);
    void onRunLine(const QString& line);
    void onRunFinished();
    // Lines about the shot in progress wait for the shot's own line ("Picture -2 Taken...").
    void sayAfterShot(const QString& line);
    void releaseHeldLines();
    // A time lapse's schedule ("Next set ...", "Time lapse finished ...") follows the files of the
    // shots before it, or the run's next line, whichever comes first.
    void fileArrived(int shotId);
    void releaseScheduleLines();
    void summaryIfComplete();

    PanelSession setup_;
    ring::ShootPlan plan_ = ring::planShoot(ring::PanoramaKind::Ring, 18, ring::LensType::Rectilinear);
    bool startingUp_ = true;
    QStringList startLines_;  // said once the panel's first lines are written
    bool cameraLost_ = false;
    std::unique_ptr<session::CameraCommands> commands_;
    std::unique_ptr<session::CaptureRunner> runner_;
    std::unique_ptr<session::ShootKeeper> keeper_;
    std::unique_ptr<session::UnsavedRetry> unsavedRetry_;
    std::array<session::SlotState, session::kSlots> slots_{};
    bool capturing_ = false;
    bool timeLapse_ = false;
    bool panorama_ = false;
    QHash<int, head::Aim> measuredAims_;
    int plannedSets_ = 0;
    bool shotLineDue_ = false;
    QStringList heldLines_;
    QSet<int> awaitingFiles_;  // shots of the run whose file has not come yet
    QSet<int> filedEarly_;     // shots whose file came before the shot was reported
    QStringList scheduleLines_;
    struct RunCount {
        bool counting = false;  // the run's downloads are counted
        bool ended = false;     // the run is over; its downloads may still come
        bool stopping = false;  // stopped because pictures cannot be saved
        bool timeLapse = false;
        int due = 0;
        int taken = 0;
        int saved = 0;
        QStringList notSaved;   // each with where it still is
    } count_;
    QTimer* summaryTimer_ = nullptr;
};

}  // namespace session
}  // namespace quorbel
