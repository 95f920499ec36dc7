#include "camera/TracingSdk.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace quorbel {

namespace {

std::string hex(std::uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%" PRIx64, v);
    return buf;
}

std::string hexSigned(std::int32_t v) { return hex(static_cast<std::uint32_t>(v)); }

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

TracingSdk::TracingSdk(std::unique_ptr<CameraSdk> inner, const std::string& file, Clock clock,
                       WriteFailure onWriteFailure)
    : file_(file),
      clock_(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)),
      onWriteFailure_(std::move(onWriteFailure)),
      inner_(inner.get()),
      owned_(std::move(inner))
{
    start_ = clock_();
    // Never waits: a pipe nobody reads from would otherwise hold the start-up for good.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        const int e = errno;
        openError_ = ::strerror(e);
        if (e == ENXIO)
            openError_ += " (a pipe that nothing reads from)";
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // lines are written whole from now on
    out_ = ::fdopen(fd, "a");
    if (out_ == nullptr) {
        openError_ = ::strerror(errno);
        ::close(fd);
    }
}

TracingSdk::~TracingSdk()
{
    owned_.reset();
    std::lock_guard lock(mutex_);
    if (out_ != nullptr)
        std::fclose(out_);
    out_ = nullptr;
}

SdkError TracingSdk::write(const char* operation, const std::string& arguments, SdkError result)
{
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
    std::lock_guard lock(mutex_);
    if (out_ == nullptr)
        return result;
    errno = 0;
    const bool written = std::fwrite(line.data(), 1, line.size(), out_) == line.size() && std::fflush(out_) == 0;
    if (!written && !writeFailed_) {
        writeFailed_ = true;
        const std::string message = "writing the trace to " + file_ + " failed: "
                                    + (errno != 0 ? ::strerror(errno) : "unknown error")
                                    + "; the camera goes on without it";
        if (onWriteFailure_)
            onWriteFailure_(message);
        else
            std::fprintf(stderr, "quorbel: %s\n", message.c_str());
    }
    if (!written)
        std::clearerr(out_);
    return result;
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

SdkError TracingSdk::getPropertyData(CameraRef camera, std::uint32_t property, std::int32_t param,
                                     std::uint32_t size, void* data)
{
    return write("getPropertyData", hex(property) + " " + hexSigned(param) + " " + std::to_string(size),
                 inner_->getPropertyData(camera, property, param, size, data));
}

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

bool TracingSdk::waitForPendingEvents(std::chrono::milliseconds limit)
{
    return inner_->waitForPendingEvents(limit);
}

}  // namespace quorbel
