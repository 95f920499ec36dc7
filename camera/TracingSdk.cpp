/*
 * Forwards SDK calls to a wrapped back-end and logs them to a file. A traced method runs the inner
 * call first, as an argument of write(), which formats a line, queues it and hands the result back
 * unchanged. A writer thread empties the queue in batches through writeOut(), so callers do no
 * trace I/O themselves. mutex_ guards the queue, the drop counts and the stop and writing flags.
 * At the end stop_ is set before the wake byte is sent, and the descriptors close after the join.
 */
#include "camera/TracingSdk.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace quorbel {

namespace {

std::string hex(std::uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%" PRIx64, v);
    return buf;
}

// Goes through 32 bits unsigned so that -1 reads 0xffffffff, not sixteen f's.
std::string hexSigned(std::int32_t v) { return hex(static_cast<std::uint32_t>(v)); }

// Escapes keep a name on one line: a newline becomes \x0a, and a quote gets a backslash. A null
// name gives empty quotes; bytes from 0x80 up pass unchanged, so UTF-8 stays readable.
std::string quoted(const char* s)
{
    std::string out = "\"";
    for (const char* p = s ? s : ""; *p; ++p) {
        const auto u = static_cast<unsigned char>(*p);
        if (u == '"' || u == '\\') {
            out += '\\';
            out += *p;
        } else if (u < 0x20 || u == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", u);
            out += buf;
        } else {
            out += *p;
        }
    }
    return out + "\"";
}

// A property value as the camera sees it: 4-byte values as one hex number, others as a length.
std::string valueOf(std::uint32_t size, const void* data)
{
    if (data != nullptr && size == 4) {
        std::uint32_t v;
        std::memcpy(&v, data, 4);
        return hex(v);
    }
    return "(" + std::to_string(size) + " bytes)";
}

}  // namespace

// inner_ is declared before owned_, so it takes the raw pointer before the move empties `inner`;
// swapping the two members would leave it null.
TracingSdk::TracingSdk(std::unique_ptr<CameraSdk> inner, const std::string& file, Clock clock,
                       WriteFailure onWriteFailure)
    : file_(file),
      clock_(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)),
      onWriteFailure_(std::move(onWriteFailure)),
      inner_(inner.get()),
      owned_(std::move(inner))
{
    start_ = clock_();
    // Never waits: a pipe nobody reads from would otherwise hold the start-up for good. The
    // descriptor stays non-blocking: the writer waits for the reader in poll(), where the end of
    // the trace can wake it.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        const int e = errno;
        openError_ = ::strerror(e);
        // Opening a pipe for writing without blocking fails with ENXIO when it has no reader. fd_
        // stays -1, so calls are still forwarded but not traced.
        if (e == ENXIO)
            openError_ += " (a pipe that nothing reads from)";
        return;
    }
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        openError_ = ::strerror(errno);
        ::close(fd);
        return;
    }
    // Set once the wake pipe exists and before the thread starts: an open trace has both, and the
    // writer never sees -1.
    fd_ = fd;
    writer_ = std::thread([this] { writerLoop(); });
}

TracingSdk::~TracingSdk()
{
    owned_.reset();
    if (writer_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        queued_.notify_all();
        // Wakes a writer stuck in poll(), which queued_ can't reach. The byte is never read back,
        // so the pipe stays readable.
        const char byte = 0;
        (void)!::write(wake_[1], &byte, 1);
        writer_.join();
    }
    for (int* fd : {&fd_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

bool TracingSdk::flush(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    // An empty queue isn't enough: the writer may hold a batch it already took, hence writing_.
    // Without an open trace there is nothing to wait for.
    return written_.wait_for(lock, limit, [this] { return fd_ < 0 || (queue_.empty() && !writing_); });
}

std::size_t TracingSdk::droppedLines() const
{
    std::lock_guard lock(mutex_);
    return droppedTotal_;
}

SdkError TracingSdk::write(const char* operation, const std::string& arguments, SdkError result)
{
    if (fd_ < 0)
        return result;
    // Taken after the inner call returned, so the stamp marks the end of the call, not its start.
    const double seconds = std::chrono::duration<double>(clock_() - start_).count();
    std::string line;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.3f ", seconds);
    line += stamp;
    line += operation;
    if (!arguments.empty()) {
        line += ' ';
        line += arguments;
    }
    line += " -> " + hex(result) + "\n";
    {
        std::lock_guard lock(mutex_);
        // A full queue turns away the new line and keeps the older ones; after stop_ nothing more
        // is accepted. dropped_ is handed to the writer and reset, while droppedTotal_ goes on
        // growing for droppedLines().
        if (queue_.size() >= kQueueLines || stop_) {
            ++dropped_;
            ++droppedTotal_;
            return result;
        }
        queue_.push_back(std::move(line));
    }
    queued_.notify_one();
    return result;
}

void TracingSdk::say(const std::string& message)
{
    if (onWriteFailure_)
        onWriteFailure_(message);
    else
        std::fprintf(stderr, "quorbel: %s\n", message.c_str());
}

bool TracingSdk::writeOut(const std::string& text, bool& stopping)
{
    // At the end a reader gets a moment to take the rest; it never holds the exit up for longer.
    constexpr int kPatienceAtEndMs = 200;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n > 0) {
            // A pipe may take part of the text: after 100 of 300 bytes the next write starts at
            // byte 100.
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
            // While running, waits without limit for the reader or the wake byte. Once stopping,
            // the wake pipe is left out: its unread byte would make poll() return at once and
            // defeat the 200 ms limit.
            const int ready = ::poll(fds, stopping ? 1 : 2, stopping ? kPatienceAtEndMs : -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;  // the reader took nothing for a while at the end
            if (!stopping && (fds[1].revents & POLLIN) != 0) {
                stopping = true;  // the trace is ending: from now on wait only a moment
                continue;
            }
            // Writable or broken: the next write() tells which, through its result or errno.
            continue;
        }
        if (!writeFailed_) {
            writeFailed_ = true;
            say("writing the trace to " + file_ + " failed: " + (n < 0 ? ::strerror(errno) : "unknown error")
                + "; the camera goes on without it");
        }
        return false;
    }
    return true;
}

void TracingSdk::writerLoop()
{
    bool readerGone = false;     // at the end: a reader that took nothing gets no more waits
    std::size_t droppedAtEnd = 0;  // counted while the trace ends, said once
    for (;;) {
        std::deque<std::string> lines;
        std::size_t dropped = 0;
        bool stopping = false;
        {
            std::unique_lock lock(mutex_);
            // dropped_ is in the condition so that a pending count starts a round even with an
            // empty queue.
            queued_.wait(lock, [this] { return stop_ || !queue_.empty() || dropped_ > 0; });
            // Takes the whole backlog in one step and writes it without the lock, so callers can
            // queue another 8192 lines meanwhile.
            lines.swap(queue_);
            dropped = dropped_;
            dropped_ = 0;
            stopping = stop_;
            // Set under the same lock as the swap, or flush() could find an empty queue and report
            // lines still in hand as through.
            writing_ = true;
        }
        // Whatever this round ends with, flush() hears that its lines are through.
        struct Done {
            // The destructor locks mutex_, so a round must end with that lock released; the locks
            // in the loop sit in inner blocks, which close first, even on break.
            TracingSdk* self;
            ~Done()
            {
                {
                    std::lock_guard lock(self->mutex_);
                    self->writing_ = false;
                }
                self->written_.notify_all();
            }
        } done{this};
        std::string text;
        for (const std::string& line : lines)
            text += line;
        bool written = text.empty();
        if (!written && !readerGone)
            written = writeOut(text, stopping);
        if (!written) {
            dropped += lines.size();
            // writeOut() may have set `stopping`. A reader that failed now could cost 200 ms again
            // in a later round, so those skip the write.
            readerGone = readerGone || stopping;
        }
        if (stopping) {
            // While ending, counts add up over the rounds: 3 lost and then 2 make a total of 5.
            droppedAtEnd += dropped;
            dropped = 0;
        }
        if (dropped > 0 || (stopping && droppedAtEnd > 0)) {
            const std::size_t count = stopping ? droppedAtEnd : dropped;
            const std::string message = std::to_string(count) + " trace line" + (count == 1 ? "" : "s")
                                        + " dropped: the reader of " + file_ + " fell behind";
            bool said = false;
            // The reader caught up: the count goes into the trace too, in the place of the lines.
            if (written && !readerGone)
                writeOut("(" + message + ")\n", stopping);
            if (!stopping) {
                said = true;
            } else {
                std::lock_guard lock(mutex_);
                // More may have been queued or dropped during the write; then another round
                // follows before the total is said.
                said = queue_.empty() && dropped_ == 0;  // the last round: said once
            }
            if (said && !writeFailed_)
                say(message);
            if (said && stopping)
                break;
            continue;
        }
        if (stopping) {
            // `stopping` may have come up inside writeOut(), after the swap, so lines queued in
            // between need one more round.
            std::lock_guard lock(mutex_);
            if (queue_.empty() && dropped_ == 0)
                break;
        }
    }
}

SdkError TracingSdk::initialize() { return write("initialize", "", inner_->initialize()); }
SdkError TracingSdk::terminate() { return write("terminate", "", inner_->terminate()); }
SdkError TracingSdk::release(CameraRef object) { return write("release", "", inner_->release(object)); }
SdkError TracingSdk::getCameraList(CameraRef* list) { return write("getCameraList", "", inner_->getCameraList(list)); }

SdkError TracingSdk::getChildCount(CameraRef list, std::uint32_t* count)
{
    return write("getChildCount", "", inner_->getChildCount(list, count));
}

SdkError TracingSdk::getChildAtIndex(CameraRef list, std::int32_t index, CameraRef* child)
{
    return write("getChildAtIndex", std::to_string(index), inner_->getChildAtIndex(list, index, child));
}

SdkError TracingSdk::openSession(CameraRef camera) { return write("openSession", "", inner_->openSession(camera)); }
SdkError TracingSdk::closeSession(CameraRef camera) { return write("closeSession", "", inner_->closeSession(camera)); }

SdkError TracingSdk::sendCommand(CameraRef camera, std::uint32_t command, std::int32_t param)
{
    return write("sendCommand", hex(command) + " " + hexSigned(param), inner_->sendCommand(camera, command, param));
}

// The ticket does not appear in the line, which reads like a plain sendCommand with param 0.
SdkError TracingSdk::capture(CameraRef camera, const ShotTicket& ticket)
{
    return write("sendCommand", hex(kCommandTakePicture) + " " + hexSigned(0), inner_->capture(camera, ticket));
}

SdkError TracingSdk::setPropertyData(CameraRef camera, std::uint32_t property, std::int32_t param,
                                     std::uint32_t size, const void* data)
{
    const std::string args =
        hex(property) + " " + hexSigned(param) + " " + std::to_string(size) + " " + valueOf(size, data);
    return write("setPropertyData", args, inner_->setPropertyData(camera, property, param, size, data));
}

SdkError TracingSdk::getPropertySize(CameraRef camera, std::uint32_t property, std::int32_t param,
                                     std::uint32_t* dataType, std::uint32_t* size)
{
    return write("getPropertySize", hex(property) + " " + hexSigned(param),
                 inner_->getPropertySize(camera, property, param, dataType, size));
}

// Logs the size asked for and the result; the value read is not traced.
SdkError TracingSdk::getPropertyData(CameraRef camera, std::uint32_t property, std::int32_t param,
                                     std::uint32_t size, void* data)
{
    return write("getPropertyData", hex(property) + " " + hexSigned(param) + " " + std::to_string(size),
                 inner_->getPropertyData(camera, property, param, size, data));
}

// The context pointer is logged as a number; the handler itself is left out.
SdkError TracingSdk::setObjectEventHandler(CameraRef camera, std::uint32_t event, ObjectEventHandler handler,
                                           void* context)
{
    return write("setObjectEventHandler", hex(event) + " " + hex(reinterpret_cast<std::uintptr_t>(context)),
                 inner_->setObjectEventHandler(camera, event, handler, context));
}

SdkError TracingSdk::getDirectoryItemInfo(CameraRef item, DirItemInfo* info)
{
    return write("getDirectoryItemInfo", "", inner_->getDirectoryItemInfo(item, info));
}

SdkError TracingSdk::createFileStream(const char* fileName, std::uint32_t disposition, std::uint32_t access,
                                      CameraRef* stream)
{
    return write("createFileStream", quoted(fileName) + " " + hex(disposition) + " " + hex(access),
                 inner_->createFileStream(fileName, disposition, access, stream));
}

SdkError TracingSdk::download(CameraRef item, std::uint32_t size, CameraRef stream)
{
    return write("download", std::to_string(size), inner_->download(item, size, stream));
}

SdkError TracingSdk::downloadComplete(CameraRef item)
{
    return write("downloadComplete", "", inner_->downloadComplete(item));
}

// Passed straight on without a trace line, as are the three calls below.
bool TracingSdk::waitForPendingEvents(std::chrono::milliseconds limit)
{
    return inner_->waitForPendingEvents(limit);
}

UnsavedPicture TracingSdk::describeItem(CameraRef item) { return inner_->describeItem(item); }
std::vector<UnsavedPicture> TracingSdk::unsavedPictures() { return inner_->unsavedPictures(); }
void TracingSdk::offerUnsavedAgain() { inner_->offerUnsavedAgain(); }

}  // namespace quorbel
