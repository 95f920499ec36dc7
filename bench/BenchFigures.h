#pragma once
// What every benchmark prints the same way: the machine's load average at its start and end, a
// figure's median with its range over the rounds, and the CPU time of another process read from
// the kernel, so that the measuring never runs inside the process measured.

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <utility>
#include <vector>

#include <unistd.h>

namespace quorbel::bench {

// Takes each "--flag value" of `flags` out of `arguments` and hands the value to its function;
// every flag but `kept` is also added to `passOn`, for the child processes a bench starts.
inline void takeFlags(QStringList& arguments,
                      const std::vector<std::pair<QString, std::function<void(const QString&)>>>& flags,
                      QStringList& passOn, const QString& kept)
{
    for (const auto& [flag, apply] : flags) {
        const qsizetype at = arguments.indexOf(flag);
        if (at >= 0 && at + 1 < arguments.size()) {
            apply(arguments[at + 1]);
            if (flag != kept)
                passOn << flag << arguments[at + 1];
            arguments.remove(at, 2);
        }
    }
}

// A clock's reading in seconds (CLOCK_MONOTONIC, or a process's or thread's CPU clock).
inline double clockSeconds(clockid_t clock)
{
    timespec at{};
    clock_gettime(clock, &at);
    return double(at.tv_sec) + double(at.tv_nsec) / 1e9;
}

// Runs the event loop for `ms` milliseconds.
inline void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// "0.52 0.61 0.70": the load averages over 1, 5 and 15 minutes.
inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("(unknown)");
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

inline void printLoad(const char* when)
{
    std::printf("load average at the %s: %s (1, 5, 15 minutes; %ld cores)\n", when, qPrintable(loadAverage()),
                sysconf(_SC_NPROCESSORS_ONLN));
    std::fflush(stdout);
}

inline double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const double at = q * double(values.size() - 1);
    const std::size_t below = std::size_t(at);
    const std::size_t above = std::min(values.size() - 1, below + 1);
    return values[below] + (values[above] - values[below]) * (at - double(below));
}

inline double median(const std::vector<double>& values) { return quantile(values, 0.5); }

// "12.3 [10.1 - 15.0]": the median and the range.
inline QString spread(const std::vector<double>& values, int decimals)
{
    if (values.empty())
        return QStringLiteral("(no result)");
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return QStringLiteral("%1 [%2 - %3]")
        .arg(median(values), 0, 'f', decimals)
        .arg(*low, 0, 'f', decimals)
        .arg(*high, 0, 'f', decimals);
}

// User and system time of process `pid`, all its threads, from /proc/PID/stat (in clock ticks,
// 10 ms apart on most kernels); negative when the process is gone.
inline double processCpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // The command name may hold spaces; the fields after it are counted from its closing bracket.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The same to the nanosecond, from the scheduler's run time of each of the process's threads.
inline double threadsCpuSeconds(qint64 pid)
{
    double sum = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly))
            sum += QString::fromLatin1(stat.readAll()).section(u' ', 0, 0).toDouble() / 1e9;
    }
    return sum;
}

// The X server of display `display` (":99"), from the lock file it holds; 0 when unknown.
inline qint64 displayServerPid(const QString& display)
{
    const QString number = display.section(u':', 1).section(u'.', 0, 0);
    QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(number));
    if (number.isEmpty() || !lock.open(QIODevice::ReadOnly))
        return 0;
    return lock.readAll().trimmed().toLongLong();
}

}  // namespace quorbel::bench
