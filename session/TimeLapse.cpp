/*
 * Turns the typed time lapse fields into a checked plan, estimates how long one set lasts, and
 * runs the plan against the clock. readTimeLapse passes each text through parseWhole and fills
 * either the plan or an error line, the first fault winning. TimeLapse::run takes such a plan and
 * calls shootSet once per set on the calling thread, waiting between sets on clock_ and giving up
 * when stop_ is requested. Due times all count from one start, so delays do not add up over a run.
 */
#include "session/TimeLapse.h"

#include "camera/CameraCodes.h"

#include <algorithm>
#include <cmath>

namespace quorbel::session {

namespace {

// A field's text as a whole number: white space around it allowed, an optional sign, digits
// only. Numbers too large for the field's limits saturate, so they read as too large.
enum class Parsed { Empty, NotANumber, Number };
// On Empty, `value` keeps what the caller put there; on NotANumber it may hold the digits read so
// far, so use it only after Number. A lone sign is NotANumber, and "-0" reads as 0.
Parsed parseWhole(const QString& text, long long& value)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return Parsed::Empty;
    qsizetype i = 0;
    bool negative = false;
    if (t[0] == u'+' || t[0] == u'-') {
        negative = t[0] == u'-';
        ++i;
    }
    if (i == t.size())
        return Parsed::NotANumber;
    constexpr long long kSaturated = 1'000'000'000'000LL;
    value = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < u'0' || t[i] > u'9')
            return Parsed::NotANumber;
        // Capping at each digit keeps the next step in range: at most 10^12 * 10 + 9, whatever the
        // length of the text.
        value = std::min(kSaturated, value * 10 + (t[i].unicode() - u'0'));
    }
    if (negative)
        value = -value;
    return Parsed::Number;
}

QString notStarted(const QString& why) { return QStringLiteral("Time lapse not started: %1").arg(why); }

// One interval field; empty reads 0. On a fault, `error` says what is wrong.
std::optional<long long> intervalPart(const QString& text, const char* name, QString& error)
{
    long long value = 0;
    switch (parseWhole(text, value)) {
    case Parsed::Empty:
        return 0;
    case Parsed::NotANumber:
        // Both arguments go in with one arg call, so a "%1" typed into the field is shown as typed
        // and not filled in.
        error = notStarted(
            QStringLiteral("the Interval's %1 field \"%2\" is not a whole number").arg(QLatin1String(name), text));
        return std::nullopt;
    case Parsed::Number:
        break;
    }
    if (value < 0) {
        error = notStarted(
            QStringLiteral("the Interval's %1 field cannot be negative (\"%2\")").arg(QLatin1String(name), text));
        return std::nullopt;
    }
    return value;
}

// start + offset, held at the clock's end instead of wrapping: the longest plan, 100000 sets a
// week apart, reaches past what a steady_clock time point can count (about 292 years).
base::SteadyTime dueTime(base::SteadyTime start, std::chrono::seconds offset)
{
    // Compared in whole seconds, because converting a huge offset to the clock's finer ticks for
    // the addition is what would wrap.
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(base::SteadyTime::max() - start);
    return offset >= room ? base::SteadyTime::max() : start + offset;
}

}  // namespace

double estimateSetSeconds(const std::array<SlotState, kSlots>& states, int shotDelay, double shotSeconds)
{
    // The delay counts for every gap between slots, ticked or not: 2 s adds 2 * (kSlots - 1) even
    // when one slot shoots. A negative delay counts as 0.
    double pass = std::max(shotDelay, 0) * (kSlots - 1);
    for (int slot = 0; slot < kSlots; ++slot) {
        const SlotState& s = states[static_cast<std::size_t>(slot)];
        if (!s.ticked || s.code == 0)
            continue;
        pass += codes::shutterSeconds(s.code) + std::max(shotSeconds, 0.0);
        // Only the first two slots add the settling time, and only when they shoot.
        if (slot < 2)
            pass += kSettleSeconds;
    }
    return pass * kPasses;
}

TimeLapseInput readTimeLapse(const QString& shots, const QString& minutes, const QString& seconds)
{
    TimeLapseInput in;
    const QString range = QStringLiteral("enter the number of sets, 1 to %1").arg(kMaxTimeLapseSets);
    long long sets = 0;
    switch (parseWhole(shots, sets)) {
    case Parsed::Empty:
        in.error = notStarted(QStringLiteral("Shot No. is empty; %1").arg(range));
        return in;
    case Parsed::NotANumber:
        in.error = notStarted(QStringLiteral("Shot No. \"%1\" is not a whole number; %2").arg(shots, range));
        return in;
    case Parsed::Number:
        break;
    }
    // A saturated number fails here too, and the message quotes the typed text, not the capped
    // value. The check must precede the cast to int below.
    if (sets < 1 || sets > kMaxTimeLapseSets) {
        in.error = notStarted(QStringLiteral("Shot No. %1 is out of range; %2").arg(shots.trimmed(), range));
        return in;
    }

    const auto m = intervalPart(minutes, "minutes", in.error);
    if (!m)
        return in;
    const auto s = intervalPart(seconds, "seconds", in.error);
    if (!s)
        return in;
    // Seconds may exceed 59: 1 min 90 s gives 150. Both fields empty give 0, which is accepted and
    // means sets follow one another without a wait.
    const long long interval = *m * 60 + *s;  // both at most 10^12: no overflow
    if (interval > kMaxTimeLapseInterval) {
        in.error = notStarted(QStringLiteral("the Interval (%1 min %2 s) is longer than 7 days")
                                  .arg(minutes.trimmed().isEmpty() ? QStringLiteral("0") : minutes.trimmed(),
                                       seconds.trimmed().isEmpty() ? QStringLiteral("0") : seconds.trimmed()));
        return in;
    }
    in.plan = TimeLapsePlan{static_cast<int>(sets), interval};
    return in;
}

// Returns true once the last set is shot, false when stopped or when shootSet returns false; each
// way out logs its own closing line.
bool TimeLapse::run(const TimeLapsePlan& plan, const std::function<bool()>& shootSet)
{
    const base::SteadyTime start = clock_.now();
    const auto interval = std::chrono::seconds(plan.intervalSeconds);
    if (plan.sets > 1 && plan.intervalSeconds > 0 && estimatedSetSeconds > double(plan.intervalSeconds))
        log_(QStringLiteral("Time lapse: one %3 takes about %1 s, longer than the interval of %2 s; each %3 "
                            "will start when the one before it ends")
                 .arg(std::ceil(estimatedSetSeconds))
                 .arg(plan.intervalSeconds)
                 .arg(unit));
    for (int k = 0; k < plan.sets; ++k) {
        const QString ofN = QStringLiteral("%1 of %2").arg(k + 1).arg(plan.sets);
        const QString after = k == 0 ? QStringLiteral("Time lapse stopped before its first %1.").arg(unit)
                                     : QStringLiteral("Time lapse stopped after %3 %1 of %2.").arg(k).arg(plan.sets).arg(unit);
        // Checked before the due time, since a set that is already late skips the wait and would
        // otherwise start despite a stop.
        if (stop_.requested()) {
            log_(after);
            return false;
        }
        // Counted from the start, not from the last set's end, so a late set does not shift the
        // rest. With a 60 s interval, if set 2 starts at 60 and takes 75 s, set 3 is due at 120
        // but starts at 135, 15.0 s late; set 4 is still due at 180.
        const base::SteadyTime due = dueTime(start, interval * k);
        const base::SteadyTime now = clock_.now();
        if (now < due) {
            if (!clock_.waitUntilPrecisely(due, stop_)) {
                log_(after);
                return false;
            }
        } else if (k > 0 && plan.intervalSeconds > 0 && now > due) {
            // Rounded up to a tenth, so the smallest delay reads 0.1 and not 0.0. `k` in the
            // message is the number of the set before, as sets are shown from 1.
            const double late = std::chrono::duration<double>(now - due).count();
            log_(QStringLiteral("Time lapse: %4 %1 starts %2 s late; %4 %3 ran past the interval")
                     .arg(ofN)
                     .arg(std::ceil(late * 10) / 10, 0, 'f', 1)
                     .arg(k)
                     .arg(unit));
        }
        log_(QStringLiteral("Time lapse: %2 %1...").arg(ofN, unit));
        if (!shootSet()) {
            log_(QStringLiteral("Time lapse stopped during %2 %1.").arg(ofN, unit));
            return false;
        }
        if (k + 1 < plan.sets && !stop_.requested()) {
            const base::SteadyTime next = dueTime(start, interval * (k + 1));
            // After an overrun the next set starts at once, so the time announced is the present
            // and not a due time already past. The steady clock has no time of day, so the
            // distance to it is added to the wall clock.
            const base::SteadyTime at = std::max(next, clock_.now());
            const auto ahead = std::chrono::duration_cast<std::chrono::milliseconds>(at - clock_.now());
            log_(QStringLiteral("Next %4 %1 of %2 at %3")
                     .arg(k + 2)
                     .arg(plan.sets)
                     .arg(wallClock().addMSecs(ahead.count()).toString(QStringLiteral("HH:mm:ss")))
                     .arg(unit));
        }
    }
    // A stop requested during the last set does not change this ending if shootSet still returned
    // true.
    log_(plan.sets == 1 ? QStringLiteral("Time lapse finished: 1 %1.").arg(unit)
                        : QStringLiteral("Time lapse finished: %1 %2s.").arg(plan.sets).arg(unit));
    return true;
}

}  // namespace quorbel::session
