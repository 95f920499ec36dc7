#pragma once
// Pictures a camera keeps only in its memory whose download failed (the disk was full, the
// folder read-only or gone) are offered again as soon as the working folder takes them, without
// waiting for the next Capture: on a thread of their own, which looks with pauses growing from
// 2 s to a minute and rests while nothing is pending. The failure was said once by its download;
// the recovery is said once here. The camera is only asked through the back-end, whose own
// thread runs the downloads.

#include "camera/AccessLayer.h"
#include "camera/CameraSdk.h"
#include "base/SequenceClock.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace quorbel::session {

class UnsavedRetry {
public:
    // `say` gets the line saying which pictures are saved now, on the retry's thread; `target` is
    // the folder the pictures go to, asked whether they would fit.
    UnsavedRetry(CameraSdk& sdk, std::shared_ptr<base::SequenceClock> clock, std::function<void(const QString&)> say,
                 DownloadTarget target);
    // Ends the retries and waits for their thread; a download under way finishes on the camera's.
    ~UnsavedRetry();
    UnsavedRetry(const UnsavedRetry&) = delete;
    UnsavedRetry& operator=(const UnsavedRetry&) = delete;

    // A picture the camera holds only in memory could not be saved: the retries start, unless
    // they run. `bytes` is the room it needs (0: unknown). Any thread; returns at once.
    void downloadFailed(std::uint64_t bytes);

    std::chrono::milliseconds firstPause{std::chrono::seconds(2)};
    std::chrono::milliseconds longestPause{std::chrono::minutes(1)};
    // How long one offer waits for the camera's downloads before the next look.
    std::chrono::milliseconds downloadWait{std::chrono::seconds(30)};

    // Tests: true once nothing is pending and the thread rests, waiting at most `limit`.
    bool waitUntilResting(std::chrono::milliseconds limit);

private:
    void run();
    void retry();
    bool waitForOffers();
    // The pictures whose download failed that the camera still holds in memory, by name.
    std::set<std::string> pending() const;

    CameraSdk& sdk_;
    std::shared_ptr<base::SequenceClock> clock_;
    std::function<void(const QString&)> say_;
    const DownloadTarget target_;
    base::StopSignal stop_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable rested_;
    bool wanted_ = false;
    bool resting_ = true;
    bool quitting_ = false;
    std::uint64_t needed_ = 0;  // the largest room a failed picture needs
    std::thread thread_;
};

}  // namespace quorbel::session
