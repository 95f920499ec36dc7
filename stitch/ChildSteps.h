#pragma once
// Runs Hugin's tools as child processes, a few at a time, from a thread of their own. Each child
// leads a process group of its own, so ending a step ends whatever the tool started too.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace quorbel::stitch {

// Where each of Hugin's tools comes from on Debian.
QString debianPackageOf(const QString& tool);

// Finds the tools in `toolDir` (tests put stand-ins there) or, when it is empty, on the PATH.
class ToolFinder {
public:
    explicit ToolFinder(QString toolDir = {}) : dir_(std::move(toolDir)) {}
    QString find(const QString& tool) const;   // empty when missing
    // One line naming the Debian packages that hold the missing tools; empty when none is missing.
    QString missingLine(const QStringList& tools) const;

private:
    QString dir_;
};

struct Command {
    QString tool;        // as found by ToolFinder
    QStringList arguments;
};

struct StepFailure {
    QString tool;        // the tool's name, without its folder
    QString status;      // "exit status 2", "ended by signal 9", "could not be started: ..."
    QStringList lastLines;
};

class ChildSteps {
public:
    ChildSteps(QString workingDirectory, std::atomic<bool>& cancel)
        : workingDirectory_(std::move(workingDirectory)), cancel_(cancel) {}

    // Runs every command, at most `parallel` at once, until all have ended, one has failed or a
    // cancel is asked for; then every child still running is ended at once. `ended` hears the
    // index of each command that ended well; `output` each line a command writes.
    std::optional<StepFailure> run(const std::vector<Command>& commands, int parallel,
                                   const std::function<void(int index)>& ended = {},
                                   const std::function<void(int index, const QString& line)>& output = {});
    bool cancelled() const { return cancel_.load(); }

    static constexpr int kLastLines = 4;

private:
    QString workingDirectory_;
    std::atomic<bool>& cancel_;
};

}  // namespace quorbel::stitch
