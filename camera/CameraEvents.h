#pragma once
// What a camera back-end tells the rest of the program outside the result of a call: each
// picture saved or not saved, notices that need no action, and a camera that went away. One
// object per back-end, owned by it (CameraSdk::events()). Emitted from the back-end's own
// thread; the signals reach user-interface objects by queued delivery.

#include <QMetaType>
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quorbel {

// Who asked for a picture: the shot of a capture run, or (shotId 0) the camera body's own button.
struct ShotTicket {
    int shotId = 0;     // from 1; 0: not a shot Quorbel asked for
    int slot = -1;      // bracket slot 0..4; -1 when none
    int position = -1;  // ring position the shot belongs to; -1 when none
};

// A picture saved in the working folder.
struct SavedFile {
    ShotTicket shot;     // the shot it came from
    QString cameraName;  // the camera's name for it
    QString fileName;    // the name it was saved under
};

// A picture that could not be saved, and what became of it.
struct DownloadFailure {
    QString fileName;   // the camera's name for the picture
    QString reason;     // in words: the system's or the camera's
    ShotTicket shot;    // the shot it came from
    // The next picture will fail the same way: the disk is full, the folder read-only or gone.
    bool repeats = false;
    // Where the picture still is.
    enum class Copy { OnCard, InCameraMemory, Lost } copy = Copy::OnCard;
    // Its download had failed before, and that was said: a failure of an offer again.
    bool again = false;
    // The size the camera announced, 0 when unknown: the room the picture needs.
    std::uint64_t bytes = 0;
};

class CameraEvents : public QObject {
    Q_OBJECT
public:
    CameraEvents();

    // Downloads running: counted so that the end of the program can wait for them.
    void begin();
    void end();
    int inFlight() const;
    // True when no download is running, waiting at most `limit` for the running ones to end.
    bool waitIdle(std::chrono::milliseconds limit);

    void reportSaved(const SavedFile& file);
    void reportFailure(const DownloadFailure& failure);
    // A whole line for the status log that belongs to no call: a download that needs no action,
    // or something the camera said while no call was made.
    void reportNotice(const QString& line);
    void reportCameraLost(const QString& reason);

signals:
    void saved(const quorbel::SavedFile& file);
    void downloadFailed(const quorbel::DownloadFailure& failure);
    void notice(const QString& line);
    // Once per session: every later camera call fails at once until the program restarts.
    void cameraLost(const QString& reason);

private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    int inFlight_ = 0;
};

}  // namespace quorbel

Q_DECLARE_METATYPE(quorbel::ShotTicket)
Q_DECLARE_METATYPE(quorbel::SavedFile)
Q_DECLARE_METATYPE(quorbel::DownloadFailure)
