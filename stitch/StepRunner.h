#pragma once
// A plan of steps and the one runner of any such plan. Each step writes its input files into the
// working folder, runs its commands as child processes (ChildSteps: a few at a time, Cancel ends
// them all at once) and reads its outputs for the steps after it. The runner says how far the
// whole has come as the steps go, and a failure once: the step, the tool and its last lines.

#include "stitch/ChildSteps.h"

#include <QByteArray>
#include <QDir>
#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace quorbel::stitch {

struct WorkFile {
    QString name;        // in the working folder
    QByteArray text;
};

// What a step does when its turn comes, made then from what the steps before it left.
struct StepWork {
    std::vector<WorkFile> files;      // written before the commands run
    std::vector<Command> commands;    // each tool by name, found when run; none: the step is passed over
    int mostAtOnce = 0;               // commands run at once at the most; 0: as many as the runner runs
};

// How a step counts its way to its end, shown as "<step> k/n".
struct StepCount {
    enum class By {
        Nothing,           // "k/n" stays at 0/n
        EndedCommands,     // each command that ends well
        MatchingLines,     // each line a command writes that matches `line`
        DistinctCaptures,  // each distinct first capture of `line`
        ReadItems,         // each item the step's own reading counts off (StepContext::counted)
    };
    int of = 0;            // 0: the step is shown by its name alone
    By by = By::Nothing;
    QRegularExpression line;
};

// What a step's reading of its outputs is given.
struct StepContext {
    QDir work;
    std::function<void(const QString& line)> log;
    std::function<void()> counted;          // one more item of the step read; may be empty
    std::function<bool()> cancelled;        // a cancel was asked for: stop reading; may be empty
};

struct Step {
    QString name;        // the step's own name in the plan
    QString shown;       // what the progress bar and a failure say; empty: the name
    double share = 0;    // of the whole run's progress, 0..1
    QString readFor;     // what its output is read for: what follows from it
    std::function<StepWork()> work;
    // Reads the step's outputs for the steps after it; a failure when they do not hold what it needs.
    std::function<std::optional<StepFailure>(const StepContext&)> read;
    StepCount count;

    QString said() const { return shown.isEmpty() ? name : shown; }
};

struct PlanEnd {
    enum class Outcome { Done, Failed, Cancelled };
    Outcome outcome = Outcome::Done;
    QString step;          // the failed step, as said
    StepFailure failure;
};

class StepRunner {
public:
    StepRunner(QString workingDirectory, ToolFinder finder, std::atomic<bool>& cancel, int parallel)
        : workingDirectory_(std::move(workingDirectory)), finder_(std::move(finder)), cancel_(cancel), parallel_(parallel) {}

    // The step as said ("Merging stacks 2/4") and how far the whole has come, 0..100.
    std::function<void(const QString& step, int percent)> progress;
    std::function<void(const QString& line)> log;

    // Runs the steps in order until all have ended, one has failed or a cancel is asked for.
    PlanEnd run(const std::vector<Step>& steps);

private:
    QString workingDirectory_;
    ToolFinder finder_;
    std::atomic<bool>& cancel_;
    int parallel_;
};

}  // namespace quorbel::stitch
