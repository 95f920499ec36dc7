/*
 * Counts the running downloads under a mutex and passes each report on as a signal. begin() and
 * end() must come in pairs, because the count reaching zero is what wakes waitIdle().
 */
#include "camera/CameraEvents.h"

namespace quorbel {

CameraEvents::CameraEvents()
{
    // Queued delivery copies the values: their types are known before the first signal.
    qRegisterMetaType<quorbel::SavedFile>();
    qRegisterMetaType<quorbel::DownloadFailure>();
}

void CameraEvents::begin()
{
    std::lock_guard lock(mutex_);
    ++inFlight_;
}

void CameraEvents::end()
{
    std::lock_guard lock(mutex_);
    if (--inFlight_ == 0)
        idle_.notify_all();
}

int CameraEvents::inFlight() const
{
    std::lock_guard lock(mutex_);
    return inFlight_;
}

bool CameraEvents::waitIdle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    // The count is tested before sleeping and after each wake-up, so an idle object returns true
    // at once; false means downloads were still running at the limit.
    return idle_.wait_for(lock, limit, [this] { return inFlight_ == 0; });
}

void CameraEvents::reportSaved(const SavedFile& file) { emit saved(file); }

void CameraEvents::reportFailure(const DownloadFailure& failure) { emit downloadFailed(failure); }

void CameraEvents::reportNotice(const QString& line) { emit notice(line); }

void CameraEvents::reportCameraLost(const QString& reason) { emit cameraLost(reason); }

}  // namespace quorbel
