#pragma once
// How long the rest of Make Panorama will take, said as a photographer plans by: from the share
// of the run done (the steps' shares) and the time it took to get there, counted down between
// one step's progress and the next. No clock of its own: the caller hands in the times.

#include <QString>

#include <chrono>

namespace quorbel::stitch {

// "about 2 min left", "about 40 s left", "a few seconds left".
QString timeLeftWords(double seconds);

class TimeLeft {
public:
    using Time = std::chrono::steady_clock::time_point;

    // Before this share of the run is done, or this soon after the start, no estimate is said:
    // the first moments of a run say little about the rest.
    static constexpr double kLeastShare = 0.01;
    static constexpr std::chrono::seconds kLeastTime{2};

    void start(Time now);
    // The step as the runner says it ("Merging stacks 3/12") and the share of the whole done, 0..1.
    void advance(const QString& step, double done, Time now);
    // The step, and the time left once one can be estimated: "Merging stacks 3/12 — about 2 min left".
    QString shown(Time now) const;
    // The seconds left at `now`; negative while no estimate can be made.
    double secondsLeft(Time now) const;

private:
    Time started_{};
    Time at_{};          // when the last progress came
    QString step_;
    double left_ = -1;   // seconds left as the last progress put it; negative: none
};

}  // namespace quorbel::stitch
