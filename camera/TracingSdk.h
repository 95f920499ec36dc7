#pragma once
// Wraps any back-end and appends one line per SDK call to a trace file:
//   3.204 setPropertyData 0x405 0x0 4 0x30 -> 0x0
// seconds since the trace began, the operation, its arguments (codes and values in hex, sizes
// in decimal, names in double quotes), and the result. Lines stay whole when two threads call.
// The trace outlives the back-end it wraps: calls the back-end's own thread makes while it shuts
// down are traced too. Lines go through a bounded queue to a writer thread of the trace's own, so
// a reader that stops reading never holds up the camera: when the queue is full, lines are
// dropped and counted, and the count is written (and said) when the reader catches up or at exit.

#include "camera/CameraSdk.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quorbel {

class TracingSdk final : public CameraSdk {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Told, with the reason, when lines cannot be written (once) or were dropped because the
    // reader fell behind (each time the count is written); by default on stderr. Called on the
    // trace's writer thread.
    using WriteFailure = std::function<void(const std::string& message)>;

    // Lines held for a reader that falls behind before newer ones are dropped.
    static constexpr std::size_t kQueueLines = 8192;

    // Takes ownership of `inner`. `file` is opened for appending without waiting for anyone (a
    // pipe nobody reads from is refused at once); isOpen() tells if it could be, openError() why.
    TracingSdk(std::unique_ptr<CameraSdk> inner, const std::string& file, Clock clock = {},
               WriteFailure onWriteFailure = {});
    // Stops the back-end first (its thread may still call), then writes what is queued, waiting
    // at most a moment for a reader that stopped, and closes the trace.
    ~TracingSdk() override;

    bool isOpen() const { return fd_ >= 0; }
    // Lines dropped so far because the reader fell behind.
    std::size_t droppedLines() const;
    // Waits at most `limit` until every line traced so far has been handed to the file; false
    // when the reader did not take them in time.
    bool flush(std::chrono::milliseconds limit);
    const std::string& openError() const { return openError_; }
    CameraSdk& inner() { return *inner_; }

    SdkError initialize() override;
    SdkError terminate() override;
    SdkError release(CameraRef object) override;
    SdkError getCameraList(CameraRef* list) override;
    SdkError getChildCount(CameraRef list, std::uint32_t* count) override;
    SdkError getChildAtIndex(CameraRef list, std::int32_t index, CameraRef* child) override;
    SdkError openSession(CameraRef camera) override;
    SdkError closeSession(CameraRef camera) override;
    SdkError sendCommand(CameraRef camera, std::uint32_t command, std::int32_t param) override;
    SdkError setPropertyData(CameraRef camera, std::uint32_t property, std::int32_t param,
                             std::uint32_t size, const void* data) override;
    SdkError getPropertySize(CameraRef camera, std::uint32_t property, std::int32_t param,
                             std::uint32_t* dataType, std::uint32_t* size) override;
    SdkError getPropertyData(CameraRef camera, std::uint32_t property, std::int32_t param,
                             std::uint32_t size, void* data) override;
    SdkError setObjectEventHandler(CameraRef camera, std::uint32_t event, ObjectEventHandler handler,
                                   void* context) override;
    SdkError getDirectoryItemInfo(CameraRef item, DirItemInfo* info) override;
    SdkError createFileStream(const char* fileName, std::uint32_t disposition, std::uint32_t access,
                              CameraRef* stream) override;
    SdkError download(CameraRef item, std::uint32_t size, CameraRef stream) override;
    SdkError downloadComplete(CameraRef item) override;
    bool waitForPendingEvents(std::chrono::milliseconds limit) override;
    UnsavedPicture describeItem(CameraRef item) override;
    std::vector<UnsavedPicture> unsavedPictures() override;
    void offerUnsavedAgain() override;
    // Traced as the take-picture command it sends.
    SdkError capture(CameraRef camera, const ShotTicket& ticket) override;
    // The wrapped back-end's: the trace adds no events of its own.
    CameraEvents& events() override { return inner_->events(); }

private:
    SdkError write(const char* operation, const std::string& arguments, SdkError result);
    void writerLoop();
    // Writes all of `text`; false when the write failed or, once the trace is `stopping` (set
    // here when the end comes during the wait), the reader took nothing for a moment.
    bool writeOut(const std::string& text, bool& stopping);
    void say(const std::string& message);

    std::string file_;
    Clock clock_;
    std::chrono::steady_clock::time_point start_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};  // a pipe that ends the writer's wait for a stopped reader
    std::string openError_;
    WriteFailure onWriteFailure_;
    bool writeFailed_ = false;  // the writer's own
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::string> queue_;  // guarded by mutex_, like the two below
    std::size_t dropped_ = 0;        // dropped since the count was last written
    std::size_t droppedTotal_ = 0;
    bool stop_ = false;
    bool writing_ = false;           // the writer holds lines it took from the queue
    std::condition_variable written_;
    std::thread writer_;
    // Last, so that everything above is still there while the back-end's thread stops.
    CameraSdk* inner_;
    std::unique_ptr<CameraSdk> owned_;
};

}  // namespace quorbel
