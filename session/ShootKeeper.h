#pragma once
// Keeps the shoot as it happens: records each saved picture against the shot it came from, keeps
// the record on disk, reads each picture off the user-interface thread (thumbnail, bracket
// shares, Exif) and says what the ring should show and what the log should say. No widgets: the
// panel hands it shots, files and pass ends, and binds its signals to the preview and the log.

#include "shoot/ShootRecord.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace quorbel::shoot {
struct PictureLook;
}

namespace quorbel::session {

class ShootKeeper : public QObject {
    Q_OBJECT
public:
    explicit ShootKeeper(QObject* parent = nullptr);
    // Waits for the pictures being read and the record being written.
    ~ShootKeeper() override;

    // Opens the record in `folder`, where pictures are saved: restores the panorama it holds, or
    // begins one of `imageCount` positions. Says in the log what it found.
    void open(const QString& folder, int imageCount, double focalMm);
    bool isOpen() const { return open_; }
    // The record is being written to disk; false when it was refused and lives in memory only.
    bool isKept() const { return kept_; }
    QString recordPath() const;

    void ringChanged(int imageCount, double focalMm);
    void newPanorama();
    // The current panorama follows the plan (after ringChanged or newPanorama gave it its size).
    void planChanged(const ring::ShootPlan& plan);
    // A time lapse's panorama begins at `started`: a new panorama of the plan, whose pictures go to
    // a folder of its own inside the working folder, named by the start ("2026-12-14_21-05-00",
    // "-2" after it when that name is taken). Returns the folder's name; empty, said, when no folder
    // can be made (its pictures then stay in the working folder).
    QString beginTimeLapsePanorama(const QDateTime& started);
    // The head measured itself at `position` before the set shot there.
    void headMeasured(int position, head::Aim aim);
    void shotTaken(const shoot::ShotTaken& shot, const shoot::ShotSettings& settings);
    // `shotId`: the shot the camera named for the file, 0 when none (see ShootRecord).
    void pictureSaved(const QString& fileName, bool runGoing, const shoot::ShotSettings& current, int shotId = 0);
    void downloadFailed(const QString& fileName, int shotId = 0);
    void passDone();
    void runFinished(const shoot::ShotSettings& current);
    // The run ended in the middle of a pass of `shotsDue` shots: its set is incomplete, outlined
    // and said; the position shows a complete set shot there before, if any.
    void passCutShort(int shotsDue);
    // The exposures a press is shot with: the panorama's own until its first position is shot.
    void pressExposures(const shoot::ShootExposures& exposures);

    const shoot::ShootRecord& record() const { return record_; }
    // Tests and benchmarks: waits until every picture asked for is read and the record written;
    // the results still arrive through the event loop.
    void waitForWork();
    // Tests and benchmarks: the picture reads asked for since the keeper was made.
    int readsAsked() const { return readsAsked_; }

signals:
    void logLine(const QString& line);
    void framePicture(int position, const QImage& thumbnail);
    void frameUnreadable(int position);
    void frameWarning(int position, bool warning);
    void framesCleared();
    // A record restored a ring of this size, shot with this lens.
    void ringRestored(int imageCount, double focalMm);
    // ... and with this plan (a version 1 record's: its level ring).
    void planRestored(const quorbel::ring::ShootPlan& plan);
    // The keeper's own threads: a picture's look is read, the record was written. What they
    // hand back waits in lists under the threads' locks, taken on the keeper's thread.
    void lookRead(QPrivateSignal);
    void recordWritten(QPrivateSignal);

private:
    enum class LookState { None, Pending, Shown, Unreadable };
    struct Look {
        LookState state = LookState::None;
        double clipped = 0;
        double black = 0;
        double sun = 0;  // the part of `clipped` that is a clipped sun
    };
    struct Shown {
        int setId = 0;
        int rank = 0;  // nearness to the set's middle exposure; lower is nearer
        bool picture = false;
    };

    // A picture to read, and where: handed to the readers' thread under `readMutex_`.
    struct ReadAsked {
        int picture = 0;
        QString file;
        bool decode = false;
    };

    void recorded(const std::vector<int>& pictures);
    void read(int picture, bool decode);
    void readNext();
    void takeLooks();
    void takeWrites();
    std::vector<int> shownPictures(int setId) const;
    void looked(int picture, const shoot::PictureLook& look);
    void check(int setId);
    void setBegan(int position, int setId);
    void sayIfComplete();
    void save();
    void writeOut();
    QString path(const QString& fileName) const;
    // A picture of a panorama with a folder of its own goes there as soon as it is recorded.
    void moveIntoFolder(int picture);

    shoot::ShootRecord record_;
    QString folder_;
    bool open_ = false;
    bool kept_ = true;
    std::vector<Look> looks_;
    QHash<int, Shown> shown_;      // position -> what its frame shows
    QHash<int, int> ringSet_;      // position -> set the ring was last told about
    QSet<int> checked_;
    QSet<int> quiet_;              // restored sets: their warnings are shown, not said again
    QThreadPool readers_;
    QThreadPool writer_;
    std::mutex readMutex_;
    std::deque<ReadAsked> readsDue_;
    std::vector<std::pair<int, shoot::PictureLook>> looksRead_;  // read, not yet taken
    std::mutex writeMutex_;
    std::vector<std::pair<bool, QString>> writesDone_;  // each write's outcome and error, in turn
    std::optional<shoot::ShootRecord> pendingWrite_;
    bool writeQueued_ = false;
    QSet<QString> unflushed_;   // folders pictures moved into since the record was last written
    bool writeFailed_ = false;  // said once until a write succeeds again
    int readsAsked_ = 0;
    int completeSaid_ = 0;      // the panorama whose complete ring was said
};

}  // namespace quorbel::session
