#include "session/UnsavedRetry.h"

#include "camera/AccessLayer.h"
#include "camera/FileNames.h"

#include <QStringList>

#include <algorithm>

namespace quorbel::session {

namespace {
// A stop ends a wait for the camera's downloads within this.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);
}  // namespace

UnsavedRetry::UnsavedRetry(CameraSdk& sdk, std::shared_ptr<base::SequenceClock> clock, std::function<void(const QString&)> say,
                           DownloadTarget target)
    : sdk_(sdk), clock_(std::move(clock)), say_(std::move(say)), target_(std::move(target))
{
}

UnsavedRetry::~UnsavedRetry()
{
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    stop_.request();
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void UnsavedRetry::downloadFailed(std::uint64_t bytes)
{
    {
        std::lock_guard lock(mutex_);
        if (quitting_)
            return;
        needed_ = std::max(needed_, bytes);
        wanted_ = true;
        resting_ = false;
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

bool UnsavedRetry::waitUntilResting(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    return rested_.wait_for(lock, limit, [this] { return resting_; });
}

void UnsavedRetry::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quitting_ || wanted_; });
        if (quitting_)
            break;
        wanted_ = false;
        lock.unlock();
        retry();
        lock.lock();
        if (!wanted_) {
            needed_ = 0;
            resting_ = true;
            rested_.notify_all();
        }
    }
    resting_ = true;
    rested_.notify_all();
}

std::set<std::string> UnsavedRetry::pending() const
{
    std::set<std::string> names;
    for (const UnsavedPicture& picture : sdk_.unsavedPictures())
        if (picture.failedBefore && picture.kept == PictureKept::InCameraMemory)
            names.insert(picture.fileName);
    return names;
}

// The camera's thread has offered what it was asked to: true, or false when stopped or the wait
// ran out.
bool UnsavedRetry::waitForOffers()
{
    const auto end = std::chrono::steady_clock::now() + downloadWait;
    while (!stop_.requested()) {
        if (sdk_.waitForPendingEvents(kWaitSlice))
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
    }
    return false;
}

void UnsavedRetry::retry()
{
    // The failed download's offer ends first: only then does the camera count it as pending.
    waitForOffers();
    std::set<std::string> waiting = pending();
    auto pause = firstPause;
    while (!waiting.empty()) {
        if (!clock_->waitUntil(clock_->now() + pause, stop_))
            return;
        pause = std::min(pause * 2, longestPause);
        std::uint64_t needed = 0;
        {
            std::lock_guard lock(mutex_);
            needed = needed_;
        }
        // Offered only when they would fit: a folder still full or read-only is not asked again
        // and again, and its reason was said with the failure.
        if (workingFolderTakes(target_, needed) == err::Ok) {
            sdk_.offerUnsavedAgain();
            waitForOffers();
        }
        std::set<std::string> known;
        std::set<std::string> still;
        for (const UnsavedPicture& picture : sdk_.unsavedPictures()) {
            known.insert(picture.fileName);
            if (picture.failedBefore && picture.kept == PictureKept::InCameraMemory)
                still.insert(picture.fileName);
        }
        // Gone from the camera's list without being lost: saved, by this offer or by a Capture's.
        QStringList saved;
        for (const std::string& name : waiting)
            if (known.count(name) == 0)
                saved << QString::fromStdString(safeFileName(name));
        if (!saved.isEmpty())
            say_(saved.size() == 1
                     ? QStringLiteral("%1, kept in the camera's memory since its download failed, is saved now.")
                           .arg(saved.front())
                     : QStringLiteral("%1 pictures kept in the camera's memory since their download failed are saved "
                                      "now: %2.")
                           .arg(saved.size())
                           .arg(saved.join(QStringLiteral(", "))));
        waiting = std::move(still);
    }
}

}  // namespace quorbel::session
