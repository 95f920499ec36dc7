#include "camera/DownloadMonitor.h"

namespace quorbel {

DownloadMonitor& DownloadMonitor::instance()
{
    static DownloadMonitor monitor;
    return monitor;
}

void DownloadMonitor::begin()
{
    std::lock_guard lock(mutex_);
    ++inFlight_;
}

void DownloadMonitor::end()
{
    std::lock_guard lock(mutex_);
    if (--inFlight_ == 0)
        idle_.notify_all();
}

int DownloadMonitor::inFlight() const
{
    std::lock_guard lock(mutex_);
    return inFlight_;
}

bool DownloadMonitor::waitIdle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return inFlight_ == 0; });
}

void DownloadMonitor::reportSaved(const QString& fileName) { emit saved(fileName); }

void DownloadMonitor::reportFailed(const QString& fileName, const QString& reason)
{
    reportFailure(DownloadFailure{fileName, reason});
}

void DownloadMonitor::reportFailure(const DownloadFailure& failure)
{
    emit downloadFailed(failure);
    emit failed(failure.fileName, failure.reason);
}

void DownloadMonitor::reportNotice(const QString& line) { emit notice(line); }

}  // namespace quorbel
