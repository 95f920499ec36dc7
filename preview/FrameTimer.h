#pragma once
// A one-shot timer that fires at a moment given to the nanosecond on the monotonic clock. Qt's
// timers count whole milliseconds; a frame due in 16.67 ms must not wait 17.

#include <QObject>
#include <QTimer>

#include <cstdint>

class QSocketNotifier;

namespace quorbel {

class FrameTimer : public QObject {
    Q_OBJECT
public:
    explicit FrameTimer(QObject* parent = nullptr);
    ~FrameTimer() override;

    // Nanoseconds on the monotonic clock, the clock startAt() takes.
    static std::int64_t now();
    // Fires timeout() once at `at`, or as soon as the event loop runs when that has passed.
    // A new start replaces the one pending.
    void startAt(std::int64_t at);
    void stop();
    bool isActive() const { return active; }

signals:
    void timeout();

private:
    void fire();

    int descriptor = -1;
    QSocketNotifier* notifier = nullptr;
    QTimer fallback;   // where the system offers no timer descriptor
    bool active = false;
};

}  // namespace quorbel
