#pragma once
// The panel's camera calls, one at a time on a thread of their own, in the order they were
// asked: the window hands a call over and goes on, and hears the result by queued delivery, so
// a camera busy for seconds (a download, a long exposure) never holds the window up. A capture
// run's calls go through the same queue and wait for their turn, so no two camera calls of the
// panel ever run at once.

#include "camera/CameraSdk.h"
#include "session/CallResult.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quorbel::session {

class CameraCommands {
public:
    using Call = std::function<SdkError()>;
    using Done = std::function<void(const CallResult&)>;

    CameraCommands();
    // Runs what is still queued, then ends the thread.
    ~CameraCommands();
    CameraCommands(const CameraCommands&) = delete;
    CameraCommands& operator=(const CameraCommands&) = delete;

    // Queues `call`; `done` runs later on `receiver`'s thread with the result. The receiver
    // lives at least as long as the queue; a result still on its way when it goes is dropped.
    void post(Call call, QObject* receiver, Done done);
    // Queues `call` and waits for its result: for a capture run's thread, and for the start-up
    // before the window is shown. Never from the queue's own thread.
    CallResult run(Call call);
    // Tests: waits until every queued call has run, then delivers the results waiting for the
    // calling thread.
    void drain();
    bool isIdle() const;

private:
    struct Job {
        Call call;
        std::function<void(const CallResult&)> finish;
    };
    void loop();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quorbel::session
