#include "stitch/ChildSteps.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <deque>
#include <memory>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace quorbel::stitch {

QString debianPackageOf(const QString& tool)
{
    if (tool == QLatin1String("enblend") || tool == QLatin1String("enfuse"))
        return tool;
    return QStringLiteral("hugin-tools");
}

QString ToolFinder::find(const QString& tool) const
{
    // With a directory set, only that directory is searched and a tool elsewhere on the PATH
    // counts as missing.
    if (dir_.isEmpty())
        return QStandardPaths::findExecutable(tool);
    return QStandardPaths::findExecutable(tool, {dir_});
}

QString ToolFinder::missingLine(const QStringList& tools) const
{
    QStringList missing;
    QStringList packages;
    for (const QString& tool : tools) {
        if (!find(tool).isEmpty())
            continue;
        missing << tool;
        // Several tools can share a package, which is then named once: with nona, cpfind and
        // enblend missing, the packages are hugin-tools and enblend.
        if (!packages.contains(debianPackageOf(tool)))
            packages << debianPackageOf(tool);
    }
    if (missing.isEmpty())
        return {};
    return QStringLiteral("Make Panorama needs Hugin's tools, and %1 %2 missing: install the Debian package%3 %4 "
                          "(sudo apt install %5)")
        .arg(missing.join(QStringLiteral(", ")), missing.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"),
             packages.size() == 1 ? QString() : QStringLiteral("s"), packages.join(QStringLiteral(", ")),
             packages.join(QLatin1Char(' ')));
}

namespace {

struct Child {
    int index = 0;
    std::unique_ptr<QProcess> process;
    QByteArray partial;              // a line not yet ended
    std::deque<QString> lastLines;
};

void endGroup(QProcess& process)
{
    // The id is 0 when the process is not running, and a kill of -0 would signal this program's
    // own group, hence the check. The negative id reaches the whole group that run() gave the
    // child.
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
    process.kill();
    process.waitForFinished(5000);
}

}  // namespace

std::optional<StepFailure> ChildSteps::run(const std::vector<Command>& commands, int parallel,
                                           const std::function<void(int)>& ended,
                                           const std::function<void(int, const QString&)>& output)
{
    std::vector<std::unique_ptr<Child>> running;
    std::size_t next = 0;
    const auto endAll = [&running] {
        for (auto& child : running)
            endGroup(*child->process);
        running.clear();
    };
    const auto take = [&output](Child& child, bool last) {
        child.partial += child.process->readAll();
        qsizetype start = 0;
        for (;;) {
            qsizetype end = child.partial.indexOf('\n', start);
            const qsizetype cr = child.partial.indexOf('\r', start);
            if (cr >= 0 && (end < 0 || cr < end))
                end = cr;   // progress meters redraw a line with a carriage return
            if (end < 0)
                break;
            const QString line = QString::fromLocal8Bit(child.partial.mid(start, end - start)).trimmed();
            start = end + 1;
            if (line.isEmpty())
                continue;
            child.lastLines.push_back(line);
            if (child.lastLines.size() > kLastLines)
                child.lastLines.pop_front();
            if (output)
                output(child.index, line);
        }
        child.partial.remove(0, start);
        if (last && !child.partial.trimmed().isEmpty()) {
            child.lastLines.push_back(QString::fromLocal8Bit(child.partial).trimmed());
            if (child.lastLines.size() > kLastLines)
                child.lastLines.pop_front();
            child.partial.clear();
        }
    };

    // Tools run side by side share the cores. Each OpenMP tool starts a thread a core, and its
    // threads spin while they wait for work: two or four such tools at once take turns from each
    // other's (two blends of a sphere's rows at once on 15 cores: 6 min 21 s for the panorama).
    // Each is given its share of the cores instead, and spins only on its own (a sphere's five
    // row blends, four at once: 6.3 s with 3 threads each, against 18.5 s with 15 threads each
    // waiting passively). A user's own thread count stands; its tools then wait passively unless
    // the user chose how they wait too.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const int atOnce = std::min(std::max(1, parallel), static_cast<int>(commands.size()));
    if (atOnce > 1) {
        if (!environment.contains(QStringLiteral("OMP_NUM_THREADS")))
            environment.insert(QStringLiteral("OMP_NUM_THREADS"), QString::number(std::max(1, QThread::idealThreadCount() / atOnce)));
        else if (!environment.contains(QStringLiteral("OMP_WAIT_POLICY")))
            environment.insert(QStringLiteral("OMP_WAIT_POLICY"), QStringLiteral("PASSIVE"));
    }
    while (next < commands.size() || !running.empty()) {
        if (cancel_.load()) {
            endAll();
            return std::nullopt;
        }
        while (next < commands.size() && static_cast<int>(running.size()) < std::max(1, parallel)) {
            auto child = std::make_unique<Child>();
            child->index = static_cast<int>(next);
            child->process = std::make_unique<QProcess>();
            child->process->setWorkingDirectory(workingDirectory_);
            child->process->setProcessChannelMode(QProcess::MergedChannels);
            child->process->setStandardInputFile(QProcess::nullDevice());
            if (atOnce > 1)
                child->process->setProcessEnvironment(environment);
            // A group of its own: cancel ends the tool and anything it started, at once.
            child->process->setChildProcessModifier([] { ::setpgid(0, 0); });
            const Command& c = commands[next++];
            child->process->start(c.tool, c.arguments);
            if (!child->process->waitForStarted(10000)) {
                const StepFailure failure{QFileInfo(c.tool).fileName(),
                                          QStringLiteral("could not be started: %1").arg(child->process->errorString()), {}};
                endAll();
                return failure;
            }
            running.push_back(std::move(child));
        }
        // Short waits, so a cancel is heard within a few hundredths of a second.
        const int slice = std::max(5, 20 / static_cast<int>(running.size()));
        for (std::size_t i = 0; i < running.size(); ++i) {
            Child& child = *running[i];
            const bool done = child.process->waitForFinished(slice) || child.process->state() == QProcess::NotRunning;
            take(child, done);
            if (!done)
                continue;
            const Command& c = commands[static_cast<std::size_t>(child.index)];
            const bool crashed = child.process->exitStatus() == QProcess::CrashExit;
            if (crashed || child.process->exitCode() != 0) {
                StepFailure failure{QFileInfo(c.tool).fileName(),
                                    crashed ? QStringLiteral("ended abnormally (%1)").arg(child.process->errorString())
                                            : QStringLiteral("exit status %1").arg(child.process->exitCode()),
                                    QStringList(child.lastLines.begin(), child.lastLines.end())};
                running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
                endAll();
                if (cancel_.load())
                    return std::nullopt;
                return failure;
            }
            const int index = child.index;
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
            --i;
            if (ended)
                ended(index);
        }
    }
    return std::nullopt;
}

}  // namespace quorbel::stitch
