#pragma once
// The clock the capture sequence and the time lapse wait on: monotonic, so a clock set back or
// forward changes no wait, and interruptible, so a stop ends a wait at once. Tests hand in a
// clock of their own whose waits return at once.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorbel::base {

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
    // The same, for a moment that must be met to well under a millisecond (a time lapse's set
    // start), whatever the system's wake-up latency.
    virtual bool waitUntilPrecisely(SteadyTime deadline, StopSignal& stop) { return waitUntil(deadline, stop); }
};

// The program's clock: std::chrono::steady_clock.
class SteadyClock final : public SequenceClock {
public:
    SteadyTime now() override { return std::chrono::steady_clock::now(); }
    bool waitUntil(SteadyTime deadline, StopSignal& stop) override { return stop.sleepUntil(deadline); }
    // Sleeps to just before the deadline, then yields for the last moment: a sleeping thread wakes
    // up to a few milliseconds late, and a late wake-up would add to one set's start, not the next.
    bool waitUntilPrecisely(SteadyTime deadline, StopSignal& stop) override
    {
        constexpr auto lead = std::chrono::milliseconds(2);
        if (!stop.sleepUntil(deadline - lead))
            return false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (stop.requested())
                return false;
            std::this_thread::yield();
        }
        return !stop.requested();
    }
};

}  // namespace quorbel::base
