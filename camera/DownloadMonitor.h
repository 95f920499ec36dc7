#pragma once
// Tells the rest of the program what became of each download, and how many are still running.
// Downloads run on the camera back-end's own thread; the signals reach user-interface objects
// by queued delivery.

#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace quorbel {

// A picture that could not be saved, and what became of it.
struct DownloadFailure {
    QString fileName;   // the camera's name for the picture
    QString reason;     // in words: the system's or the camera's
    int slot = -1;      // bracket slot of the shot it came from, when known
    // The next picture will fail the same way: the disk is full, the folder read-only or gone.
    bool repeats = false;
    // Where the picture still is.
    enum class Copy { OnCard, InCameraMemory, Lost } copy = Copy::OnCard;
    // Its download had failed before, and that was said: a failure of an offer again.
    bool again = false;
    // The size the camera announced, 0 when unknown: the room the picture needs.
    std::uint64_t bytes = 0;
};

class DownloadMonitor : public QObject {
    Q_OBJECT
public:
    static DownloadMonitor& instance();

    void begin();
    void end();
    int inFlight() const;
    // True when no download is running, waiting at most `limit` for the running ones to end.
    bool waitIdle(std::chrono::milliseconds limit);

    void reportSaved(const QString& fileName);
    void reportFailed(const QString& fileName, const QString& reason);
    // Emits downloadFailed, and failed with the name and reason.
    void reportFailure(const DownloadFailure& failure);
    // A whole line for the status log about a download that needs no action from anyone.
    void reportNotice(const QString& line);

    // Which bracket slot a picture came from. The shot's caller names the slot while the
    // take-picture command runs; the back-end ties it to the picture's name as it learns it;
    // the download takes it back. -1: not a shot of a set (a shot fired on the camera body).
    void setShotSlot(int slot);
    int shotSlot() const;
    void noteShotFile(const std::string& cameraName, int slot);
    // The slot of the picture; `forget` once it is saved (a failed one may be offered again).
    int shotSlotOf(const std::string& cameraName, bool forget);

signals:
    void saved(const QString& fileName);
    void failed(const QString& fileName, const QString& reason);
    void downloadFailed(const quorbel::DownloadFailure& failure);
    void notice(const QString& line);

private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    int inFlight_ = 0;
    int shotSlot_ = -1;
    std::map<std::string, int> slots_;
};

}  // namespace quorbel

Q_DECLARE_METATYPE(quorbel::DownloadFailure)
