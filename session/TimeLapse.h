#pragma once
// The time lapse behind the Capture button when its "Time Lapse" box is ticked: a run of sets,
// each exactly what one Capture press shoots, started "Interval" apart, start to start. The
// schedule is fixed when the run starts (set k at start + k x interval on a monotonic clock),
// so no error builds up; a set that cannot start on time because the one before is still
// running starts as soon as it ends, and the log says how late. Logic without widgets.

#include "session/CaptureSequence.h"
#include "base/SequenceClock.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace quorbel::session {

constexpr int kMaxTimeLapseSets = 100000;
constexpr long long kMaxTimeLapseInterval = 7LL * 24 * 60 * 60;  // seconds

struct TimeLapsePlan {
    int sets = 0;
    long long intervalSeconds = 0;  // start to start; 0: back to back
};

// The plan from the "Shot No." field and the two "Interval" fields (minutes, seconds; empty
// reads 0), or the one status line that says what is wrong with them.
struct TimeLapseInput {
    std::optional<TimeLapsePlan> plan;
    QString error;
};
TimeLapseInput readTimeLapse(const QString& shots, const QString& minutes, const QString& seconds);

// How long one set takes: both passes' fixed waits, and for each ticked slot with a speed its
// exposure and `shotSeconds`, the time a shot takes beyond its exposure.
double estimateSetSeconds(const std::array<SlotState, kSlots>& states, int shotDelay, double shotSeconds);

class TimeLapse {
public:
    TimeLapse(base::SequenceClock& clock, base::StopSignal& stop, std::function<void(const QString&)> log)
        : clock_(clock), stop_(stop), log_(std::move(log))
    {
    }

    // Runs the plan; `shootSet` shoots one set and returns false when a stop cut it short.
    // Returns false when the run was stopped. At the start, a set estimated to take longer than
    // the interval is said; after each set, when the next one starts by the wall clock.
    bool run(const TimeLapsePlan& plan, const std::function<bool()>& shootSet);

    double estimatedSetSeconds = 0;
    // What the log calls one set of the run: "set", or "panorama" for a time lapse of panoramas.
    QString unit = QStringLiteral("set");
    std::function<QDateTime()> wallClock = [] { return QDateTime::currentDateTime(); };

private:
    base::SequenceClock& clock_;
    base::StopSignal& stop_;
    std::function<void(const QString&)> log_;
};

}  // namespace quorbel::session
