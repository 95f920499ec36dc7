#pragma once
// Runs a capture sequence or a time lapse on a thread of its own, so the window keeps drawing
// while the camera shoots and the sequence waits. Its camera calls take their turn in the
// panel's queue of camera calls; what it has to say reaches the window by queued signals.

#include "camera/CameraSdk.h"
#include "head/PanoramicHead.h"
#include "session/CameraCommands.h"
#include "session/CaptureSequence.h"
#include "base/SequenceClock.h"
#include "session/TimeLapse.h"
#include "shoot/ShootTypes.h"

#include <QDateTime>
#include <QObject>
#include <QThread>
#include <QString>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorbel::session {

class CaptureRunner : public QObject {
    Q_OBJECT
public:
    // With `commands`, every camera call waits its turn in that queue, behind the calls asked
    // before it; without, the run calls the camera itself.
    CaptureRunner(CameraRef camera, std::shared_ptr<base::SequenceClock> clock, CameraCommands* commands = nullptr,
                  QObject* parent = nullptr);
    // Stops a run and waits for it: the shot in progress ends first.
    ~CaptureRunner() override;

    // The five slots as the panel shows them; the sequence reads each one as its slot comes up.
    void setSlots(const std::array<SlotState, kSlots>& states);

    // Each starts a run unless one is going; false when one is.
    bool startSet(int shotDelay);
    bool startTimeLapse(const TimeLapsePlan& plan, int shotDelay);
    // Shoot Panorama: the planned positions in turn, each turned to and shot with one pass.
    bool startPanorama(std::vector<PlannedPosition> plan, int shotDelay);
    // A time lapse of panoramas: each of the plan's sets shoots every planned position, then the
    // head returns to the first to wait for the next start, start to start.
    bool startPanoramaLapse(std::vector<PlannedPosition> plan, const TimeLapsePlan& lapse, int shotDelay);

    // The ring the next run shoots: the position its first pass belongs to, and the ring's size.
    void setRing(int position, int imageCount);
    // The aim of every position of a plan with rows; empty: a level ring. Not during a run.
    void setAims(std::vector<head::Aim> aims) { aims_ = std::move(aims); }
    // The head the camera stands on; null, as at first: one turned by hand. Not during a run.
    void setHead(std::shared_ptr<head::PanoramicHead> head) { head_ = std::move(head); }

    bool isRunning() const { return running_; }
    // The set of the time lapse under way or due next, from 1, and the sets it will shoot. Any thread.
    int currentSet() const { return currentSet_; }
    int plannedSets() const { return plannedSets_; }
    // The longest time a shot of the last run took beyond its exposure, in seconds.
    double shotSeconds() const { return shotSeconds_; }
    // Ends the run after the shot in progress; nothing more is shot. Any thread.
    void stop() { stop_.request(); }
    bool stopRequested() const { return stop_.requested(); }
    // Waits for the run's thread to end.
    void wait();

signals:
    void logLine(const QString& line);
    void passDone();
    // The ring position the next pass belongs to is now `position` (0 .. imageCount - 1).
    void ringMoved(int position);
    // The camera took a shot of the run; emitted as it returns, before the shot's line.
    void shotTaken(const quorbel::shoot::ShotTaken& shot);
    // Shoot Panorama: the head stands at `position`, where it measures `aim`.
    void headMeasured(int position, quorbel::head::Aim aim);
    // A time lapse's panorama `number` (from 1) begins; `started` is when, by the wall clock.
    void panoramaBegins(int number, const QDateTime& started);
    // A shot is about to be fired: whatever the camera says about its picture comes after this.
    void shotStarting();
    // Emitted just before finished: the ticked slots that came up in the run, and the shots taken.
    void tally(int shotsDue, int shotsTaken);
    // The run is over; `completed` is false when it was stopped.
    void finished(bool completed);

private:
    class Target;
    bool start(std::function<bool()> body, int plannedSets = 0);
    void prepare(CaptureSequence& sequence, int shotDelay);

    CameraRef camera_;
    std::shared_ptr<base::SequenceClock> clock_;
    CameraCommands* commands_ = nullptr;
    std::shared_ptr<head::PanoramicHead> head_;
    std::vector<head::Aim> aims_;
    base::StopSignal stop_;
    std::mutex slotsMutex_;
    std::array<SlotState, kSlots> slots_{};
    std::atomic<bool> running_{false};
    std::atomic<int> ringPosition_{0};
    std::atomic<int> ringCount_{0};
    std::atomic<int> currentSet_{0};
    std::atomic<int> plannedSets_{0};
    std::atomic<double> shotSeconds_{0};
    std::atomic<double> runShotSeconds_{0};
    // A QThread rather than a bare thread: a head's serial port, used on it, needs Qt's event
    // dispatcher there.
    std::unique_ptr<QThread> thread_;
};

}  // namespace quorbel::session
