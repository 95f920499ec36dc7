/*
 * Counts running downloads, relays their outcome as Qt signals, and ties picture names to bracket
 * slots. One mutex guards the count, the current slot and the map; signals are emitted outside it,
 * so a directly connected receiver may call back in. Each begin() needs one end(), or waitIdle()
 * runs out its limit.
 */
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
    // Waiters need waking only at zero: with two running, the first end() leaves 1 and stays
    // silent.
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

void DownloadMonitor::setShotSlot(int slot)
{
    std::lock_guard lock(mutex_);
    shotSlot_ = slot;
}

int DownloadMonitor::shotSlot() const
{
    std::lock_guard lock(mutex_);
    return shotSlot_;
}

void DownloadMonitor::noteShotFile(const std::string& cameraName, int slot)
{
    if (slot < 0)
        return;
    std::lock_guard lock(mutex_);
    // A camera's counter comes round again after 9999 pictures: the newest shot holds the name.
    slots_[cameraName] = slot;
    // Adding name 1001 drops the first in name order, so the map stays at 1000.
    if (slots_.size() > 1000)
        slots_.erase(slots_.begin());
}

int DownloadMonitor::shotSlotOf(const std::string& cameraName, bool forget)
{
    std::lock_guard lock(mutex_);
    const auto it = slots_.find(cameraName);
    if (it == slots_.end())
        return -1;
    const int slot = it->second;
    // The slot was copied first, as erasing invalidates the iterator.
    if (forget)
        slots_.erase(it);
    return slot;
}

}  // namespace quorbel
