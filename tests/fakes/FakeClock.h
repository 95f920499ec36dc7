#pragma once
// A clock for tests of the capture sequence and the time lapse: its waits return at once, time
// jumps to each wait's end, and each wait is noted among the recording camera's calls ("wait 2",
// or "wait cut" when a stop ends it). With `hold` set, waits last until a stop instead, so a test
// can act while a run is under way.

#include "fakes/RecordingSdk.h"
#include "base/SequenceClock.h"

#include <QString>

#include <atomic>
#include <mutex>

namespace quorbel::test {

class FakeClock final : public base::SequenceClock {
public:
    explicit FakeClock(RecordingSdk* sdk = nullptr) : sdk_(sdk) {}

    std::atomic<bool> hold{false};

    base::SteadyTime now() override
    {
        std::lock_guard lock(mutex_);
        return now_;
    }
    bool waitUntil(base::SteadyTime deadline, base::StopSignal& stop) override
    {
        if (hold)
            stop.sleepUntil(std::chrono::steady_clock::now() + std::chrono::hours(1));
        std::lock_guard lock(mutex_);
        if (stop.requested()) {
            note("wait cut");
            return false;
        }
        const double seconds = std::chrono::duration<double>(deadline - now_).count();
        note(QString("wait %1").arg(seconds).toUtf8().constData());
        now_ = std::max(now_, deadline);
        return true;
    }
    void advance(std::chrono::milliseconds d)
    {
        std::lock_guard lock(mutex_);
        now_ += d;
    }
    static base::SteadyTime origin() { return base::SteadyTime{} + std::chrono::hours(1); }

private:
    void note(const char* what)
    {
        if (sdk_)
            sdk_->note(what);
    }
    std::mutex mutex_;
    RecordingSdk* sdk_;
    base::SteadyTime now_ = origin();
};

}  // namespace quorbel::test
