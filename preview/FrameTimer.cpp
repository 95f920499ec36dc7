/*
 * Waits for one moment on the monotonic clock through a kernel timer descriptor watched by the
 * event loop, or through a QTimer when no descriptor could be made. Both routes end in fire(),
 * which emits timeout() only while active is set. startAt() sets that flag; stop() or the firing
 * itself clears it.
 */
#include "preview/FrameTimer.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcPreview)

namespace quorbel {

FrameTimer::FrameTimer(QObject* parent) : QObject(parent)
{
    descriptor = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (descriptor >= 0) {
        notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] {
            std::uint64_t expirations = 0;
            // Reading takes the expiry count, without which the notifier would keep activating. A
            // stop or new start resets the count, so the non-blocking read then fails and nothing
            // fires early.
            if (read(descriptor, &expirations, sizeof expirations) == sizeof expirations)
                fire();
        });
    } else {
        qCWarning(lcPreview) << "Frames are timed to the millisecond only: no timer descriptor:"
                             << std::strerror(errno);
        fallback.setSingleShot(true);
        fallback.setTimerType(Qt::PreciseTimer);
        connect(&fallback, &QTimer::timeout, this, &FrameTimer::fire);
    }
}

FrameTimer::~FrameTimer()
{
    if (descriptor >= 0) {
        // The notifier goes before the descriptor it watches is closed.
        delete notifier;
        close(descriptor);
    }
}

std::int64_t FrameTimer::now()
{
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    return std::int64_t(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
}

void FrameTimer::startAt(std::int64_t at)
{
    active = true;
    if (descriptor < 0) {
        // Rounded down: at most a millisecond early, never late by the rounding.
        const std::int64_t waitNs = at - now();
        fallback.start(int(waitNs > 0 ? waitNs / 1'000'000 : 0));
        return;
    }
    // An absolute time already passed fires at once; zero would disarm the timer instead.
    if (at < 1)
        at = 1;
    // it_interval stays zero, so the timer expires once.
    itimerspec when{};
    when.it_value.tv_sec = time_t(at / 1'000'000'000);
    when.it_value.tv_nsec = long(at % 1'000'000'000);
    if (timerfd_settime(descriptor, TFD_TIMER_ABSTIME, &when, nullptr) != 0) {
        qCWarning(lcPreview) << "Could not set the frame timer:" << std::strerror(errno);
        // Queued, so timeout() is not emitted from inside startAt().
        QMetaObject::invokeMethod(this, &FrameTimer::fire, Qt::QueuedConnection);
    }
}

void FrameTimer::stop()
{
    active = false;
    if (descriptor >= 0) {
        const itimerspec disarm{};
        timerfd_settime(descriptor, 0, &disarm, nullptr);
    } else {
        fallback.stop();
    }
}

void FrameTimer::fire()
{
    if (!active)
        return;
    // Cleared before the signal, so a slot that calls startAt() keeps its new start.
    active = false;
    emit timeout();
}

}  // namespace quorbel
