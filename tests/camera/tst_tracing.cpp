// The trace: one whole line per SDK call, in the documented form, from any thread.

#include "camera/Backend.h"
#include "camera/TracingSdk.h"
#include "camera/sim/SimulatedCamera.h"
#include "fakes/RecordingSdk.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorbel;
using quorbel::test::RecordingSdk;

class TestTracing : public QObject {
    Q_OBJECT

    static QStringList linesOf(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    // The simulated camera's direction and lens are handed out also when the trace wraps it, so
    // the simulated head turns the camera the trace records; a real camera has none.
    void backEndHandsOutTheSimulatedOptics_data()
    {
        QTest::addColumn<bool>("simulate");
        QTest::addColumn<bool>("traced");
        QTest::newRow("simulated") << true << false;
        QTest::newRow("simulated, traced") << true << true;
        QTest::newRow("real, traced") << false << true;
    }
    void backEndHandsOutTheSimulatedOptics()
    {
        QFETCH(bool, simulate);
        QFETCH(bool, traced);
        QTemporaryDir dir;
        BackendOptions options;
        options.simulate = simulate;
        if (traced)
            options.traceFile = dir.filePath("trace.txt").toStdString();
        std::string error;
        sim::SimulatedOptics* optics = reinterpret_cast<sim::SimulatedOptics*>(0x1);
        const std::unique_ptr<CameraSdk> backend = createBackend(options, error, &optics);
        QVERIFY2(backend, error.c_str());
        QCOMPARE(dynamic_cast<TracingSdk*>(backend.get()) != nullptr, traced);
        if (!simulate) {
            QCOMPARE(optics, nullptr);
            return;
        }
        QVERIFY(dynamic_cast<SimulatedCamera*>(optics) != nullptr);
        optics->lookAt(90, 0);
        QCOMPARE(optics->direction().yawDegrees, 90.0);
    }

    void linesHaveTheDocumentedForm()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("trace.txt");
        auto now = std::chrono::steady_clock::time_point{};
        auto* fake = new RecordingSdk;
        fake->streamFolder = dir.path().toStdString();  // the stream's file goes to the temporary folder
        fake->results["sendCommand"] = 0x81;
        TracingSdk trace(std::unique_ptr<CameraSdk>(fake), path.toStdString(), [&now] { return now; });

        now += std::chrono::milliseconds(3204);
        const std::uint32_t aperture = 0x30;
        trace.setPropertyData(RecordingSdk::kCamera0, 0x405, 0, 4, &aperture);
        now += std::chrono::milliseconds(1806);
        trace.sendCommand(RecordingSdk::kCamera0, 0, 0);
        CameraRef stream = nullptr;
        trace.createFileStream("IMG \"1\".JPG", 1, 2, &stream);
        trace.download(RecordingSdk::handle(5), 25000000, stream);
        std::uint32_t type = 0, size = 0;
        trace.getPropertySize(RecordingSdk::kCamera0, 0x400, 0, &type, &size);
        QVERIFY(trace.flush(std::chrono::seconds(10)));  // the trace's own thread writes the lines

        QCOMPARE(linesOf(path), (QStringList{
                                    "3.204 setPropertyData 0x405 0x0 4 0x30 -> 0x0",
                                    "5.010 sendCommand 0x0 0x0 -> 0x81",
                                    "5.010 createFileStream \"IMG \\\"1\\\".JPG\" 0x1 0x2 -> 0x0",
                                    "5.010 download 25000000 -> 0x4",
                                    "5.010 getPropertySize 0x400 0x0 -> 0x0",
                                }));
        // The wrapped back-end still receives every call unchanged.
        QCOMPARE(fake->ops(), (QStringList{"setPropertyData", "sendCommand", "createFileStream", "download",
                                           "getPropertySize"}));
    }

    void linesStayWholeAcrossThreads()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("trace.txt");
        {
            TracingSdk trace(std::make_unique<RecordingSdk>(), path.toStdString());
            auto work = [&trace](std::uint32_t property) {
                for (std::uint32_t i = 0; i < 2000; ++i)
                    trace.setPropertyData(RecordingSdk::kCamera0, property, 0, 4, &i);
            };
            std::thread a(work, 0x405);
            std::thread b(work, 0x406);
            a.join();
            b.join();
        }
        const QStringList lines = linesOf(path);
        QCOMPARE(lines.size(), 4000);
        static const QRegularExpression form(R"(^\d+\.\d{3} setPropertyData 0x40[56] 0x0 4 0x[0-9a-f]+ -> 0x0$)");
        for (const QString& line : lines)
            QVERIFY2(form.match(line).hasMatch(), qPrintable(line));
    }

    void appendsToAnExistingTrace()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("trace.txt");
        for (int run = 0; run < 2; ++run) {
            TracingSdk trace(std::make_unique<RecordingSdk>(), path.toStdString());
            trace.initialize();
        }
        QCOMPARE(linesOf(path).size(), 2);
    }

    void unopenableTraceSaysWhy_data()
    {
        QTest::addColumn<QString>("name");  // in a fresh directory
        QTest::addColumn<QString>("reason");
        QTest::newRow("no such directory") << "missing/trace.txt" << "No such file or directory";
        QTest::newRow("a directory") << "." << "Is a directory";
        QTest::newRow("a pipe nobody reads: refused at once, not waited on")
            << "fifo" << "No such device or address (a pipe that nothing reads from)";
    }
    void unopenableTraceSaysWhy()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600) == 0);
        TracingSdk trace(std::make_unique<RecordingSdk>(), dir.filePath(name).toStdString());
        QVERIFY(!trace.isOpen());
        QCOMPARE(QString::fromStdString(trace.openError()), reason);
        QCOMPARE(trace.initialize(), 0u);  // the camera still works without its trace
    }

    void pipeWithAReaderIsTraced()
    {
        QTemporaryDir dir;
        const QByteArray fifo = QFile::encodeName(dir.filePath("fifo"));
        QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
        const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        {
            TracingSdk trace(std::make_unique<RecordingSdk>(), fifo.toStdString());
            QVERIFY(trace.isOpen());
            trace.initialize();
        }
        char buffer[256] = {};
        const auto n = ::read(reader, buffer, sizeof buffer - 1);
        ::close(reader);
        QVERIFY(n > 0);
        QVERIFY(QByteArray(buffer).endsWith("initialize -> 0x0\n"));
    }

    void failedWriteIsReportedOnce()
    {
        if (!QFile::exists("/dev/full"))
            QSKIP("no /dev/full");
        QStringList reports;
        {
            TracingSdk trace(std::make_unique<RecordingSdk>(), "/dev/full", {},
                             [&reports](const std::string& message) { reports << QString::fromStdString(message); });
            QVERIFY(trace.isOpen());
            for (int i = 0; i < 3; ++i)
                QCOMPARE(trace.initialize(), 0u);  // the camera goes on
        }  // the trace's writer has tried every line
        QCOMPARE(reports, QStringList{"writing the trace to /dev/full failed: No space left on device; "
                                      "the camera goes on without it"});
    }

    // A reader that stops reading (a paused terminal, a pager left alone) never holds the camera
    // up: lines beyond the queue are dropped and counted, the count is written once the reader
    // catches up, and the end of the trace does not wait for it.
    void stoppedReaderDropsAndCounts()
    {
        int fds[2];
        QVERIFY(::pipe(fds) == 0);
        const QByteArray path = "/proc/self/fd/" + QByteArray::number(fds[1]);
        QStringList said;
        std::mutex saidMutex;
        auto trace = std::make_unique<TracingSdk>(std::make_unique<RecordingSdk>(), path.toStdString(),
                                                  TracingSdk::Clock{}, [&](const std::string& message) {
                                                      std::lock_guard lock(saidMutex);
                                                      said << QString::fromStdString(message);
                                                  });
        QVERIFY(trace->isOpen());
        ::close(fds[1]);
        // Far more than the pipe and the queue hold together; every call returns at once.
        const int calls = int(TracingSdk::kQueueLines) * 4;
        for (int i = 0; i < calls; ++i)
            QCOMPARE(trace->initialize(), 0u);
        const std::size_t dropped = trace->droppedLines();
        QVERIFY(dropped > 0);

        // The reader catches up: everything queued arrives, and after the lines each count stood
        // in for, a line of its own with the count; the counts add up to what was dropped. (The
        // writer may have taken some lines before the queue filled, and says each round's count.)
        const QRegularExpression countPattern(QStringLiteral("^\\((\\d+) trace lines? dropped: the reader of %1 fell behind\\)$")
                                                  .arg(QRegularExpression::escape(QString::fromUtf8(path))));
        QByteArray got;
        std::size_t counted = 0;
        QStringList countLines;
        char buffer[65536];
        while (counted < dropped) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            QVERIFY(n > 0);
            got.append(buffer, n);
            counted = 0;
            countLines.clear();
            for (const QByteArray& line : got.split('\n')) {
                const QRegularExpressionMatch m = countPattern.match(QString::fromUtf8(line));
                if (m.hasMatch()) {
                    counted += m.captured(1).toULongLong();
                    countLines << QString::fromUtf8(line.mid(1, line.size() - 2));
                }
            }
        }
        QCOMPARE(counted, dropped);
        QCOMPARE(qsizetype(got.count('\n')), qsizetype(calls - dropped + std::size_t(countLines.size())));
        const auto saidSoFar = [&] {
            std::lock_guard lock(saidMutex);
            return said;
        };
        QTRY_COMPARE(saidSoFar(), countLines);

        // A reader that stops again: the end of the trace waits only a moment for it.
        for (int i = 0; i < calls; ++i)
            trace->initialize();
        trace.reset();
        ::close(fds[0]);
        std::lock_guard lock(saidMutex);
        QCOMPARE(said.size(), countLines.size() + 1);
        QVERIFY2(said.last().endsWith(" trace lines dropped: the reader of " + QString::fromUtf8(path) + " fell behind"),
                 qPrintable(said.last()));
    }

    // A back-end's own thread may still call while the back-end stops (a download finishing):
    // those calls reach the trace, whose file and lock are still there.
    void callsWhileTheBackEndStopsAreTraced()
    {
        struct StoppingSdk : RecordingSdk {
            CameraSdk* outer = nullptr;
            ~StoppingSdk() override
            {
                std::thread last([this] { outer->downloadComplete(handle(7)); });
                last.join();
            }
        };
        QTemporaryDir dir;
        const QString path = dir.filePath("trace.txt");
        {
            auto* inner = new StoppingSdk;
            TracingSdk trace(std::unique_ptr<CameraSdk>(inner), path.toStdString());
            inner->outer = &trace;
            trace.terminate();
        }
        const QStringList lines = linesOf(path);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].endsWith("terminate -> 0x0"));
        QVERIFY(lines[1].endsWith("downloadComplete -> 0x0"));
    }
};

QTEST_GUILESS_MAIN(TestTracing)
#include "tst_tracing.moc"
