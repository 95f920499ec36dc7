#pragma once
// The clock the capture sequence and the time lapse wait on: monotonic, so a clock set back or
// forward changes no wait, and interruptible, so a stop ends a wait at once. Tests hand in a
// clock of their own whose waits return at once.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quorbel::panel {

using SteadyTime = std::chrono::steady_clock::time_point;

// A request to stop, raised from any thread; waits on it end at once.
class StopSignal {
public:
    void request()
    {
        {
            std::lock_guard lock(mutex_);
            requested_ = true;
        }
        changed_.notify_all();
    }
    bool requested() const
    {
        std::lock_guard lock(mutex_);
        return requested_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        requested_ = false;
    }
    // Sleeps until `deadline` on the steady clock or until a stop is requested, without spinning.
    // True when the deadline came.
    bool sleepUntil(SteadyTime deadline)
    {
        std::unique_lock lock(mutex_);
        return !changed_.wait_until(lock, deadline, [this] { return requested_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool requested_ = false;
};

class SequenceClock {
public:
    virtual ~SequenceClock() = default;
    virtual SteadyTime now() = 0;
    // Returns when `deadline` has come (true) or as soon as `stop` is requested (false).
    virtual bool waitUntil(SteadyTime deadline, StopSignal& stop) = 0;
};

// The program's clock: std::chrono::steady_clock.
class SteadyClock final : public SequenceClock {
public:
    SteadyTime now() override { return std::chrono::steady_clock::now(); }
    bool waitUntil(SteadyTime deadline, StopSignal& stop) override { return stop.sleepUntil(deadline); }
};

}  // namespace quorbel::panel
