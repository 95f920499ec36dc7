#pragma once
// quorbel-headsim run for a test: started with its arguments, its pseudo-terminal's path read
// from its first line, ended with the test.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace quorbel::test {

class HeadSimProcess {
public:
    explicit HeadSimProcess(const QStringList& arguments)
    {
        process_.setProgram(QStringLiteral(QUORBEL_HEADSIM));
        process_.setArguments(arguments);
        process_.start();
        if (process_.waitForStarted(5000))
            while (!process_.canReadLine() && process_.waitForReadyRead(5000)) {
            }
        path_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    }
    ~HeadSimProcess()
    {
        process_.terminate();
        if (!process_.waitForFinished(2000))
            process_.kill();
        process_.waitForFinished(2000);
    }
    // The pseudo-terminal the simulated head listens on; empty when it did not start.
    const QString& path() const { return path_; }

private:
    QProcess process_;
    QString path_;
};

}  // namespace quorbel::test
