/*
 * Runs a plan's steps strictly in order, turning what happens inside each into one overall
 * progress figure. A step's work is made only when its turn comes, so it can use what earlier
 * steps' reading left; its files are written, its commands run, then its outputs are read. A
 * counter made for the step listens to the commands or to the reading and reports through the
 * run's progress callback. The first failure or a cancel ends the run, and later steps are never
 * asked for their work.
 */
#include "stitch/StepRunner.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <set>

namespace quorbel::stitch {

namespace {

// Counts a step's way to its end, saying each count as it comes.
class Counter {
public:
    Counter(const Step& step, double start, const std::function<void(const QString&, double)>& say)
        : step_(step), start_(start), say_(say) {}

    QString shown() const
    {
        const StepCount& count = step_.count;
        return count.of > 0 ? QStringLiteral("%1 %2/%3").arg(step_.said()).arg(counted_).arg(count.of) : step_.said();
    }
    void ended()
    {
        if (step_.count.by == StepCount::By::EndedCommands)
            countOne();
    }
    void item()
    {
        if (step_.count.by == StepCount::By::ReadItems)
            countOne();
    }
    void line(const QString& text)
    {
        const StepCount& count = step_.count;
        if (count.by != StepCount::By::MatchingLines && count.by != StepCount::By::DistinctCaptures)
            return;
        const auto m = count.line.match(text);
        if (!m.hasMatch())
            return;
        // The insert fails for a capture already seen, so a tool that names the same item on
        // several lines moves the count once.
        if (count.by == StepCount::By::DistinctCaptures && !captures_.insert(m.captured(1)).second)
            return;
        countOne();
    }

private:
    void countOne()
    {
        // Surplus events are dropped, so a step never runs past its own share; with a total of 0
        // this also returns before the division below.
        if (counted_ >= step_.count.of)
            return;
        ++counted_;
        // With start 0.2, share 0.4 and 4 to count, the second gives 0.2 + 0.4 * 2 / 4 = 0.4,
        // shown as 40%. The share must be multiplied first: the two counts are ints, and dividing
        // them alone would give 0 until the last.
        say_(shown(), start_ + step_.share * counted_ / step_.count.of);
    }

    const Step& step_;
    double start_;
    const std::function<void(const QString&, double)>& say_;
    int counted_ = 0;
    std::set<QString> captures_;
};

}  // namespace

PlanEnd StepRunner::run(const std::vector<Step>& steps)
{
    const QDir work(workingDirectory_);
    ChildSteps children(workingDirectory_, cancel_);
    // The log is copied here, so it has to be set before the run starts.
    const StepContext context{work, log, {}, {}};
    const std::function<void(const QString&, double)> say = [this](const QString& text, double done) {
        if (progress)
            progress(text, static_cast<int>(std::lround(100 * std::clamp(done, 0.0, 1.0))));
    };
    const auto failed = [](const Step& step, StepFailure failure) {
        return PlanEnd{PlanEnd::Outcome::Failed, step.said(), std::move(failure)};
    };
    const PlanEnd cancelled{PlanEnd::Outcome::Cancelled, {}, {}};

    double at = 0;
    for (const Step& step : steps) {
        const double start = at;
        at += step.share;
        if (cancel_.load())
            return cancelled;
        const StepWork planned = step.work ? step.work() : StepWork{};
        for (const WorkFile& file : planned.files) {
            QFile f(work.filePath(file.name));
            // The flush brings out a write error still held in the buffer before a command reads
            // the file.
            if (!(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(file.text) == file.text.size() && f.flush()))
                return failed(step, {QStringLiteral("Quorbel"),
                                     QStringLiteral("could not write its working project in %1").arg(workingDirectory_), {}});
        }
        if (!planned.commands.empty()) {
            std::vector<Command> commands = planned.commands;
            for (Command& c : commands) {
                const QString found = finder_.find(c.tool);
                if (!found.isEmpty())
                    c.tool = found;
            }
            Counter counter(step, start, say);
            say(counter.shown(), start);
            // The step's limit can only lower the runner's: 2 with a runner of 8 gives 2, 6 with a
            // runner of 4 gives 4.
            const std::optional<StepFailure> failure = children.run(
                commands, planned.mostAtOnce > 0 ? std::min(planned.mostAtOnce, parallel_) : parallel_, [&counter](int) { counter.ended(); },
                [&counter](int, const QString& line) { counter.line(line); });
            // Asked before the failure, so that a run the user stopped ends as cancelled even if a
            // failure came back too.
            if (children.cancelled())
                return cancelled;
            if (failure)
                return failed(step, *failure);
        }
        if (step.read) {
            // A step whose work is all in its reading is said as it starts, as a tool's is.
            Counter counter(step, start, say);
            // After commands this is skipped, as saying the step's start again would move the
            // progress back.
            if (planned.commands.empty())
                say(counter.shown(), start);
            StepContext reading = context;
            reading.counted = [&counter] { counter.item(); };
            reading.cancelled = [this] { return cancel_.load(); };
            if (std::optional<StepFailure> unread = step.read(reading))
                return failed(step, *unread);
        }
    }
    // Catches a cancel that came during the last step, which no further turn of the loop would
    // see.
    if (cancel_.load())
        return cancelled;
    return {};
}

}  // namespace quorbel::stitch
