/*
 * Turns progress reports into words for the time left. Each report stores an extrapolated number
 * of seconds and the moment it came; a later reading subtracts the time passed since, so the words
 * count down between reports without changing any state. start has to come first, as elapsed time
 * is measured from it.
 */
#include "stitch/TimeLeft.h"

#include <algorithm>
#include <cmath>

namespace quorbel::stitch {

QString timeLeftWords(double seconds)
{
    if (seconds < 10)
        return QStringLiteral("a few seconds left");
    if (seconds < 50)
        return QStringLiteral("about %1 s left").arg(std::max(10L, std::lround(seconds / 10) * 10));
    const long minutes = std::max(1L, std::lround(seconds / 60));
    if (minutes < 60)
        return QStringLiteral("about %1 min left").arg(minutes);
    return QStringLiteral("about %1 h %2 min left").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

void TimeLeft::start(Time now)
{
    started_ = now;
    at_ = now;
    step_.clear();
    left_ = -1;
}

void TimeLeft::advance(const QString& step, double done, Time now)
{
    step_ = step;
    at_ = now;
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    // The rest goes as the part done went, step by step as the shares weigh them.
    left_ = done >= kLeastShare && now - started_ >= kLeastTime && done < 1 ? elapsed * (1 - done) / done : -1;
}

double TimeLeft::secondsLeft(Time now) const
{
    if (left_ < 0)
        return -1;
    return std::max(0.0, left_ - std::chrono::duration<double>(now - at_).count());
}

QString TimeLeft::shown(Time now) const
{
    const double left = secondsLeft(now);
    if (left < 0)
        return step_;
    return QStringLiteral("%1 \u2014 %2").arg(step_, timeLeftWords(left));
}

}  // namespace quorbel::stitch
