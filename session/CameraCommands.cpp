/*
 * Runs camera calls one at a time on a worker thread. post queues a call and delivers its result
 * through the receiver's event loop, while run queues one and blocks for the result. Both share
 * jobs_ under mutex_, and busy_ covers the job already taken off the queue.
 */
#include "session/CameraCommands.h"

#include <QCoreApplication>

#include <future>

namespace quorbel::session {

CameraCommands::CameraCommands() : thread_([this] { loop(); }) {}

// Jobs still queued are run before the join returns, so this can take as long as they do.
CameraCommands::~CameraCommands()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void CameraCommands::loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            // Stopping with nothing left to run.
            return;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        // Released during the call so that other threads can still post.
        lock.unlock();
        const CallResult result = runCall(job.call);
        job.finish(result);
        lock.lock();
        busy_ = false;
        if (jobs_.empty())
            idle_.notify_all();
    }
}

void CameraCommands::post(Call call, QObject* receiver, Done done)
{
    auto finish = [receiver, done = std::move(done)](const CallResult& result) {
        // A receiver destroyed before the delivery drops it.
        QMetaObject::invokeMethod(receiver, [done, result] { done(result); }, Qt::QueuedConnection);
    };
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({std::move(call), std::move(finish)});
    }
    wake_.notify_one();
}

// Must not be called from inside a job: the worker would wait for itself forever.
CallResult CameraCommands::run(Call call)
{
    std::promise<CallResult> promise;
    std::future<CallResult> result = promise.get_future();
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({std::move(call), [&promise](const CallResult& r) { promise.set_value(r); }});
    }
    wake_.notify_one();
    return result.get();
}

void CameraCommands::drain()
{
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
    }
    // Delivers the queued results meant for objects of the calling thread.
    QCoreApplication::sendPostedEvents();
}

bool CameraCommands::isIdle() const
{
    std::lock_guard lock(mutex_);
    return jobs_.empty() && !busy_;
}

}  // namespace quorbel::session
