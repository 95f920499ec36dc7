/*
 * Logs SDK operations in one ordered list and answers them from what the test has set up. Every
 * operation but describeItem reaches record(), which appends the call and looks up its scripted
 * result, so a call is logged even when it is told to fail. A download follows a path through
 * shared state: addItem registers the content, createFileStream opens a real descriptor and
 * returns a handle for it, download writes the item's bytes there, and release closes it. One
 * mutex guards the log, items, streams and tickets.
 */
#pragma once
// A camera SDK for tests: records every call with its arguments, answers with scripted results,
// and writes real files for file streams so downloads can be checked on disk.

#include "camera/CameraSdk.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace quorbel::test {

class RecordingSdk : public CameraSdk {
public:
    struct Call {
        // The name of the method that made the call, or the text given to note(); results is
        // searched by the same name.
        std::string op;
        std::vector<std::uint64_t> args;  // codes, values, sizes, in the order the operation takes them
        std::string text;                 // a file name, for createFileStream
    };

    struct Item {
        std::string fileName;
        QByteArray content;
        // With content of 10 bytes and deliver at 4, download writes 4 bytes and reports
        // TransferInterrupted; 0 breaks it before the first byte.
        qsizetype deliver = -1;  // bytes the camera delivers before the transfer breaks; -1: all
        // Set it to announce a size that differs from the content; download still goes by the
        // content alone.
        std::uint32_t announcedSize = 0xFFFFFFFF;  // size in the record; default: the content's size
        ShotTicket shot;  // the shot the item came from, as describeItem names it
    };

    // Handles the fake hands out; any distinct non-null values do.
    static CameraRef handle(std::uintptr_t n) { return reinterpret_cast<CameraRef>(n); }
    static inline const CameraRef kList = handle(0x1000);
    // Must match the handles getChildAtIndex builds from 0x2000 plus the index, so that tests can
    // compare against them.
    static inline const CameraRef kCamera0 = handle(0x2000);
    static inline const CameraRef kCamera1 = handle(0x2001);

    std::uint32_t cameraCount = 1;
    std::uint32_t shootingMode = 3;
    std::uint32_t shootingModeSize = 4;
    // A result set here holds for each later call of that operation until the test changes it. A
    // capture is scripted under "sendCommand", as that is the name it is logged by.
    std::map<std::string, SdkError> results;  // an operation's result; absent: 0
    // Takes precedence over streamFolder and the requested name. The target has to exist already,
    // since it is opened without O_CREAT.
    std::string streamTarget;                 // when set, file streams write there (e.g. /dev/full)
    std::string streamFolder;                 // when set, a relative stream name is created in this folder
    // Runs after the call is logged and without the mutex held, so it may call note() or calls().
    // It is skipped when createFileStream is scripted to fail.
    std::function<void(const char* fileName)> beforeCreate;  // runs before a file stream is opened

    // Returns a copy, so the caller can go through it while further calls are being logged.
    std::vector<Call> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    QStringList ops() const
    {
        QStringList out;
        // Takes no lock here: calls() does the locking, and the mutex is not recursive.
        for (const auto& c : calls())
            out << QString::fromStdString(c.op);
        return out;
    }
    // Puts an event of the test's own (a message box, the panel's run) among the calls.
    void note(const char* what)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({what, {}, ""});
    }
    // Empties the call log only; items, open streams, tickets and scripted results stay as they
    // were.
    void clear()
    {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    // The tickets of the shots taken, in order.
    std::vector<ShotTicket> tickets() const
    {
        std::lock_guard lock(mutex_);
        return tickets_;
    }
    // Gives a default ticket when no shot has been taken, so it can be called at any time.
    ShotTicket lastTicket() const
    {
        std::lock_guard lock(mutex_);
        return tickets_.empty() ? ShotTicket{} : tickets_.back();
    }
    // Adding the same handle again replaces the earlier item.
    void addItem(CameraRef item, Item content)
    {
        std::lock_guard lock(mutex_);
        items_[item] = std::move(content);
    }

    // Kept from the last successful setObjectEventHandler, so a test can raise camera events
    // itself by calling it with handlerContext.
    ObjectEventHandler handler = nullptr;
    void* handlerContext = nullptr;

    SdkError initialize() override { return record("initialize", {}); }
    SdkError terminate() override { return record("terminate", {}); }
    SdkError release(CameraRef object) override
    {
        SdkError r = record("release", {reinterpret_cast<std::uintptr_t>(object)});
        // Done whatever the scripted result, so a release told to fail still closes the
        // descriptor. Handles that are not streams are left alone.
        closeStream(object);
        return r;
    }
    SdkError getCameraList(CameraRef* list) override
    {
        SdkError r = record("getCameraList", {});
        if (r == err::Ok)
            *list = kList;
        return r;
    }
    SdkError getChildCount(CameraRef, std::uint32_t* count) override
    {
        SdkError r = record("getChildCount", {});
        if (r == err::Ok)
            *count = cameraCount;
        return r;
    }
    SdkError getChildAtIndex(CameraRef, std::int32_t index, CameraRef* child) override
    {
        // The index goes through 32 bits before it is widened, so -1 is logged as 4294967295 and
        // not as a 64-bit value. The other signed parameters are logged the same way.
        SdkError r = record("getChildAtIndex", {static_cast<std::uint32_t>(index)});
        if (r == err::Ok)
            *child = handle(0x2000 + static_cast<std::uintptr_t>(index));
        return r;
    }
    SdkError openSession(CameraRef camera) override
    {
        return record("openSession", {reinterpret_cast<std::uintptr_t>(camera)});
    }
    SdkError closeSession(CameraRef camera) override
    {
        return record("closeSession", {reinterpret_cast<std::uintptr_t>(camera)});
    }
    SdkError sendCommand(CameraRef, std::uint32_t command, std::int32_t param) override
    {
        return record("sendCommand", {command, static_cast<std::uint32_t>(param)});
    }
    SdkError setPropertyData(CameraRef, std::uint32_t property, std::int32_t param, std::uint32_t size,
                             const void* data) override
    {
        // Only a 4-byte value is read from data; for any other size the log shows 0 as the value,
        // next to the real size.
        std::uint32_t value = 0;
        if (size == 4)
            std::memcpy(&value, data, 4);
        return record("setPropertyData", {property, static_cast<std::uint32_t>(param), size, value});
    }
    SdkError getPropertySize(CameraRef, std::uint32_t property, std::int32_t param, std::uint32_t* dataType,
                             std::uint32_t* size) override
    {
        SdkError r = record("getPropertySize", {property, static_cast<std::uint32_t>(param)});
        if (r == err::Ok) {
            *dataType = 3;
            *size = shootingModeSize;
        }
        return r;
    }
    SdkError getPropertyData(CameraRef, std::uint32_t property, std::int32_t param, std::uint32_t size,
                             void* data) override
    {
        SdkError r = record("getPropertyData", {property, static_cast<std::uint32_t>(param), size});
        // Copies at most 4 bytes, the width of shootingMode, and fewer if the caller's buffer is
        // smaller. The answer is the same for any property.
        if (r == err::Ok)
            std::memcpy(data, &shootingMode, std::min<std::uint32_t>(size, 4));
        return r;
    }
    SdkError setObjectEventHandler(CameraRef, std::uint32_t event, ObjectEventHandler h, void* context) override
    {
        SdkError r = record("setObjectEventHandler", {event, reinterpret_cast<std::uintptr_t>(context)});
        // A registration scripted to fail leaves the earlier handler and context in place.
        if (r == err::Ok) {
            handler = h;
            handlerContext = context;
        }
        return r;
    }
    SdkError getDirectoryItemInfo(CameraRef item, DirItemInfo* info) override
    {
        SdkError r = record("getDirectoryItemInfo", {reinterpret_cast<std::uintptr_t>(item)});
        if (r != err::Ok)
            return r;
        // Locked only now, because record() takes the same mutex and has let go of it by the time
        // it returns.
        std::lock_guard lock(mutex_);
        const auto it = items_.find(item);
        if (it == items_.end())
            return err::InvalidHandle;
        std::memset(info, 0, sizeof *info);
        info->size = it->second.announcedSize != 0xFFFFFFFF ? it->second.announcedSize
                                                             : static_cast<std::uint32_t>(it->second.content.size());
        // Copies one byte less than the field holds; the memset above leaves the last byte zero,
        // so a name too long is cut but still terminated.
        std::strncpy(info->fileName, it->second.fileName.c_str(), sizeof info->fileName - 1);
        return err::Ok;
    }
    SdkError createFileStream(const char* fileName, std::uint32_t disposition, std::uint32_t access,
                              CameraRef* stream) override
    {
        SdkError r = record("createFileStream", {disposition, access}, fileName);
        if (r != err::Ok)
            return r;
        if (beforeCreate)
            beforeCreate(fileName);
        const std::string path =
            streamFolder.empty() || fileName[0] == '/' ? std::string(fileName) : streamFolder + "/" + fileName;
        // O_EXCL makes an existing file an error instead of overwriting it, so a beforeCreate that
        // creates the file first provokes a name clash.
        const int fd = streamTarget.empty() ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                                            : ::open(streamTarget.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return err::fromErrno(errno);
        std::lock_guard lock(mutex_);
        *stream = handle(0x9000 + static_cast<std::uintptr_t>(fd));
        // The handle is 0x9000 plus the descriptor, so descriptor 7 gives 0x9007; it is unique for
        // as long as the stream is open.
        streams_[*stream] = fd;
        return err::Ok;
    }
    SdkError download(CameraRef item, std::uint32_t size, CameraRef stream) override
    {
        SdkError r = record("download", {size});
        std::lock_guard lock(mutex_);
        const auto it = items_.find(item);
        const auto s = streams_.find(stream);
        // A scripted error wins over the one for an unknown item or stream.
        if (it == items_.end() || s == streams_.end())
            return r != err::Ok ? r : err::InvalidHandle;
        const QByteArray& content = it->second.content;
        const qsizetype n = it->second.deliver >= 0 ? std::min(it->second.deliver, content.size()) : content.size();
        // The bytes are written even when download is scripted to fail, which leaves a file with
        // content behind the error. A full target such as /dev/full fails here and its errno
        // becomes the result.
        if (::write(s->second, content.constData(), static_cast<size_t>(n)) != n)
            return err::fromErrno(errno);
        if (r == err::Ok && n < content.size())
            return err::TransferInterrupted;
        return r;
    }
    SdkError downloadComplete(CameraRef item) override
    {
        return record("downloadComplete", {reinterpret_cast<std::uintptr_t>(item)});
    }
    // Recorded as the take-picture command it is; the ticket is kept for the test.
    SdkError capture(CameraRef camera, const ShotTicket& ticket) override
    {
        {
            // The inner block frees the mutex before sendCommand, whose record() locks it again.
            // The ticket is kept even if the command then fails.
            std::lock_guard lock(mutex_);
            tickets_.push_back(ticket);
        }
        return sendCommand(camera, kCommandTakePicture, 0);
    }
    // Only the shot: where a failed picture stays is the default's.
    UnsavedPicture describeItem(CameraRef item) override
    {
        // Not logged, so asking about an item does not disturb the expected order of calls. An
        // unknown item gives a default UnsavedPicture.
        std::lock_guard lock(mutex_);
        UnsavedPicture picture;
        if (const auto it = items_.find(item); it != items_.end())
            picture.shot = it->second.shot;
        return picture;
    }

private:
    SdkError record(const char* op, std::vector<std::uint64_t> args, const char* text = nullptr)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({op, std::move(args), text ? text : ""});
        // Uses find, not [], so looking up an unscripted operation adds no entry to results.
        const auto it = results.find(op);
        return it == results.end() ? err::Ok : it->second;
    }
    void closeStream(CameraRef object)
    {
        std::lock_guard lock(mutex_);
        const auto s = streams_.find(object);
        if (s != streams_.end()) {
            ::close(s->second);
            streams_.erase(s);
        }
    }

    // Mutable so that the const readers can lock it. Each method must let go of it before calling
    // another that locks.
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::map<CameraRef, Item> items_;
    // Maps each stream handle to its open descriptor, from createFileStream until release.
    std::map<CameraRef, int> streams_;
    std::vector<ShotTicket> tickets_;
};

}  // namespace quorbel::test
