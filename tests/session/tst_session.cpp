// The shoot session without a window, against the recording fake camera and a clock whose waits
// return at once: each run's tally and last line, the lines held until their shot's own line, a
// run stopped when the next picture would fail to save the same way, a camera that goes away, the
// question asked before closing during a time lapse, and a restored ring that goes on where it
// was left.

#include "camera/AccessLayer.h"
#include "camera/CameraEvents.h"
#include "camera/sim/SimulatedCamera.h"
#include "fakes/RecordingHead.h"
#include "fakes/RecordingSdk.h"
#include "head/SimulatedHead.h"
#include "session/CaptureRunner.h"
#include "fakes/FakeClock.h"
#include "session/ShootKeeper.h"
#include "session/ShootSession.h"

#include <QtTest>

#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using namespace quorbel;
using quorbel::session::ShootSession;
using quorbel::test::FakeClock;
using quorbel::test::RecordingOptics;
using quorbel::test::RecordingSdk;

namespace {

// The recording camera; each shot's call runs `duringShot` with the shot's number from 1, as a
// camera's download does, and the shots named in `failingShots` fail.
class ShootingSdk final : public RecordingSdk {
public:
    std::function<void(int shot)> duringShot;
    std::set<int> failingShots;
    SdkError sendCommand(CameraRef camera, std::uint32_t command, std::int32_t param) override
    {
        const SdkError result = RecordingSdk::sendCommand(camera, command, param);
        const int shot = ++shots_;
        if (failingShots.count(shot))
            return err::DeviceBusy;
        if (duringShot)
            duringShot(shot);
        return result;
    }

private:
    std::atomic<int> shots_{0};
};

QString shotName(int shot) { return QString("IMG_%1.JPG").arg(shot, 4, 10, QChar('0')); }

// Called on the camera's thread: a picture that could not be written shows as unreadable later.
void writePicture(const QString& path)
{
    QImage picture(64, 48, QImage::Format_RGB888);
    picture.fill(QColor(120, 120, 120));
    picture.save(path, "JPG");
}

// Says something as a camera back-end does: from a thread of its own.
void fromCameraThread(const std::function<void()>& say)
{
    std::thread camera(say);
    camera.join();
}

// A clock whose waits return at once, after `duringWait` has run on the run's thread: what the
// camera still owes arrives while the run waits.
class LateFilesClock final : public base::SequenceClock {
public:
    std::function<void()> duringWait;
    base::SteadyTime now() override
    {
        std::lock_guard lock(mutex_);
        return now_;
    }
    bool waitUntil(base::SteadyTime deadline, base::StopSignal& stop) override
    {
        if (duringWait)
            duringWait();
        std::lock_guard lock(mutex_);
        now_ = std::max(now_, deadline);
        return !stop.requested();
    }

private:
    std::mutex mutex_;
    base::SteadyTime now_ = FakeClock::origin();
};

constexpr std::uint32_t kSpeedMinus2 = 109;  // 1/100
constexpr std::uint32_t kSpeedBase = 99;     // 1/40

}  // namespace

class TestSession : public QObject {
    Q_OBJECT

    std::unique_ptr<ShootingSdk> fake;
    std::shared_ptr<FakeClock> clock;
    std::unique_ptr<ShootSession> shoot;
    std::unique_ptr<QTemporaryDir> folder;
    QStringList lines;
    int stoppings = 0;
    int gone = 0;

    // A session on the recording camera with its record in `recordFolder` (a folder of its own
    // when empty), past its start-up.
    ShootSession& makeSession(std::shared_ptr<head::PanoramicHead> head = {}, const QString& recordFolder = {})
    {
        shoot.reset();
        fake = std::make_unique<ShootingSdk>();
        setActiveSdk(fake.get());
        if (recordFolder.isEmpty())
            folder = std::make_unique<QTemporaryDir>();
        shoot = std::make_unique<ShootSession>(PanelSession{RecordingSdk::kCamera0, 0, {}, std::move(head), nullptr,
                                                            {recordFolder.isEmpty() ? folder->path() : recordFolder, {}}});
        clock = std::make_shared<FakeClock>(fake.get());
        shoot->clock = clock;
        lines.clear();
        stoppings = 0;
        gone = 0;
        connect(shoot.get(), &ShootSession::logLine, shoot.get(), [this](const QString& line) { lines << line; });
        connect(shoot.get(), &ShootSession::runStopping, shoot.get(), [this] { ++stoppings; });
        connect(shoot.get(), &ShootSession::cameraGone, shoot.get(), [this] { ++gone; });
        shoot->startUpSaid();
        shoot->openShoot(12, 18);
        return *shoot;
    }

    // Ticks slots -2 and base, or base alone.
    void tick(bool minus2)
    {
        std::array<session::SlotState, session::kSlots> states{};
        states[0] = {minus2, kSpeedMinus2};
        states[2] = {true, kSpeedBase};
        shoot->setSlots(states);
    }

    // Lines of the run, without the record's own lines about each picture saved.
    QStringList runLines() const
    {
        QStringList out = lines;
        out.removeIf([](const QString& l) { return l.startsWith("Saved ") || l.startsWith("Position "); });
        return out;
    }

    // Each shot's picture, one letter a shot: s saved into `into`, c its transfer broke off (on the
    // card), F disk full, R read-only (in the camera's memory), G folder gone (lost; the last three
    // repeat for every picture), w never downloaded, x the shot fails.
    void scriptOutcomes(const QString& outcomes, const QString& into, bool minus2)
    {
        for (int i = 0; i < outcomes.size(); ++i)
            if (outcomes[i] == 'x')
                fake->failingShots.insert(i + 1);
        fake->duringShot = [outcomes, into, minus2, sdk = fake.get()](int shot) {
            const QString name = shotName(shot);
            ShotTicket ticket = sdk->lastTicket();
            ticket.slot = minus2 && shot % 2 == 1 ? 0 : 2;
            DownloadFailure f{name, "", ticket};
            switch (outcomes.at(shot - 1).toLatin1()) {
            case 's':
                writePicture(QDir(into).filePath(name));
                sdk->events().reportSaved(SavedFile{ticket, name, name});
                return;
            case 'c': f.reason = "the transfer from the camera broke off"; break;
            case 'F':
                f.reason = "No space left on device";
                f.repeats = true;
                break;
            case 'R':
                f.reason = "Read-only file system";
                f.repeats = true;
                f.copy = DownloadFailure::Copy::InCameraMemory;
                break;
            case 'G':
                f.reason = "No such file or directory";
                f.repeats = true;
                f.copy = DownloadFailure::Copy::Lost;
                break;
            default: return;
            }
            sdk->events().reportFailure(f);
        };
    }

private slots:
    void cleanup()
    {
        shoot.reset();
        setActiveSdk(nullptr);
    }

    // Until the panel has written its first lines, what the session hears waits for them; a
    // setting refused then is said only when a camera was opened (else the start-up said why).
    void startUpLinesWaitForThePanel_data()
    {
        QTest::addColumn<quint32>("startUpResult");
        QTest::addColumn<QStringList>("said");
        const QString held = "The camera is held by another program. Close it, then restart Quorbel.";
        QTest::newRow("camera open") << 0u << QStringList{"Camera refused ISO Speed 100: the camera is busy", held};
        QTest::newRow("no camera") << 0x80u << QStringList{held};
    }
    void startUpLinesWaitForThePanel()
    {
        QFETCH(quint32, startUpResult);
        QFETCH(QStringList, said);
        fake = std::make_unique<ShootingSdk>();
        setActiveSdk(fake.get());
        shoot = std::make_unique<ShootSession>(PanelSession{RecordingSdk::kCamera0, startUpResult, {}});
        lines.clear();
        connect(shoot.get(), &ShootSession::logLine, shoot.get(), [this](const QString& line) { lines << line; });
        QVERIFY(shoot->isStartingUp());
        fake->results["setPropertyData"] = err::DeviceBusy;
        shoot->askCamera([] { return setIsoSpeed(RecordingSdk::kCamera0, 0x48); }, "ISO Speed", "100");
        QCOMPARE(fake->ops().count("setPropertyData"), 1);  // answered before the window shows
        fromCameraThread([&] { fake->events().reportNotice(said.last()); });
        QCoreApplication::sendPostedEvents();
        QVERIFY(lines.isEmpty());
        shoot->startUpSaid();
        QCOMPARE(lines, said);
        QVERIFY(!shoot->isStartingUp());
    }

    // Each run counts the pictures due, taken and saved; its last line says so only when a shot
    // failed or a picture was not saved, with where each picture not saved still is. A picture
    // not downloaded when the wait is over is said as such.
    void tallyAndSummary_data()
    {
        QTest::addColumn<bool>("timeLapse");
        QTest::addColumn<QString>("outcomes");
        QTest::addColumn<QString>("summary");  // empty: the run's last line is its last shot's
        QTest::newRow("all saved: no summary") << false << "ssss" << QString();
        QTest::newRow("one transfer broke off")
            << false << "scss" << "Set: 3 of 4 pictures saved; not saved: IMG_0002.JPG (on the camera's card)";
        QTest::newRow("a failed shot: taken of due") << false << "sxss" << "Set: 3 of 4 pictures taken, 3 saved";
        QTest::newRow("a failed shot, and a picture that never came")
            << false << "sxsw" << "Set: 3 of 4 pictures taken, 2 saved, 1 not downloaded yet";
        QTest::newRow("a time lapse of one set")
            << true << "cs" << "Time lapse: 1 of 2 pictures saved; not saved: IMG_0001.JPG (on the camera's card)";
    }
    void tallyAndSummary()
    {
        QFETCH(bool, timeLapse);
        QFETCH(QString, outcomes);
        QFETCH(QString, summary);
        makeSession();
        shoot->downloadWait = std::chrono::milliseconds(0);
        const bool minus2 = !timeLapse;
        tick(minus2);
        scriptOutcomes(outcomes, folder->path(), minus2);
        QSignalSpy ended(shoot.get(), &ShootSession::runEnded);
        QSignalSpy started(shoot.get(), &ShootSession::runStarted);
        QVERIFY(timeLapse ? shoot->startTimeLapse({1, 0}, 0, 12, 0) : shoot->startSet(0, 12, 0));
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.at(0).at(0).toBool(), timeLapse);
        QVERIFY(shoot->isCapturing());
        QTRY_COMPARE(ended.size(), 1);
        QVERIFY(!shoot->isCapturing());
        if (summary.isEmpty()) {
            QCoreApplication::processEvents();
            QCOMPARE(runLines().last(), timeLapse ? QString("Time lapse finished: 1 sets.") : QString("Base Picture Taken..."));
        } else {
            QTRY_COMPARE(runLines().last(), summary);
            QCOMPARE(runLines().count(summary), 1);
        }
        QCOMPARE(fake->ops().count("sendCommand"), qsizetype(outcomes.size()));
        shoot->shootKeeper().waitForWork();
    }

    // A picture's lines wait for its shot's own line: a failed download, and the record's line
    // naming the picture saved, come after "... Taken...", however early the camera reports them.
    void linesWaitForTheirShotsLine()
    {
        makeSession();
        shoot->downloadWait = std::chrono::milliseconds(0);
        tick(false);
        scriptOutcomes("sc", folder->path(), false);
        QVERIFY(shoot->startSet(0, 12, 0));
        QTRY_VERIFY(!shoot->isCapturing());
        QTRY_COMPARE(lines.size(), 5);
        QCOMPARE(lines, (QStringList{"Base Picture Taken...", "Saved IMG_0001.JPG (position 1)", "Base Picture Taken...",
                                     "Download of IMG_0002.JPG (base picture) failed: the transfer from the camera "
                                     "broke off",
                                     "Set: 1 of 2 pictures saved; not saved: IMG_0002.JPG (on the camera's card)"}));
        shoot->shootKeeper().waitForWork();
    }

    // A failure the next picture would repeat (the disk full, the folder read-only or gone) stops
    // the run after the shot in progress and says why, once; one that will not repeat lets it go on.
    void downloadFailurePolicy_data()
    {
        QTest::addColumn<bool>("timeLapse");
        QTest::addColumn<QString>("outcomes");
        QTest::addColumn<QStringList>("last");
        QTest::addColumn<int>("shots");
        QTest::newRow("a broken transfer: the set goes on")
            << false << "cs" << QStringList{"Picture -2 Taken...",
                                            "Download of IMG_0001.JPG (picture -2) failed: the transfer from the camera "
                                            "broke off",
                                            "Base Picture Taken...", "Picture -2 Taken...", "Base Picture Taken...",
                                            "Set: 3 of 4 pictures saved; not saved: IMG_0001.JPG (on the camera's card)"}
            << 4;
        QTest::newRow("disk full: the set stops")
            << false << "F"
            << QStringList{"Picture -2 Taken...", "Download of IMG_0001.JPG (picture -2) failed: No space left on device",
                           "Stopping after the shot in progress: pictures cannot be saved: No space left on device",
                           "Set: 0 of 1 pictures saved; not saved: IMG_0001.JPG (on the camera's card)"}
            << 1;
        QTest::newRow("read-only folder: the time lapse stops")
            << true << "R"
            << QStringList{"Picture -2 Taken...", "Download of IMG_0001.JPG (picture -2) failed: Read-only file system",
                           "Stopping after the shot in progress: pictures cannot be saved: Read-only file system",
                           "Time lapse stopped during set 1 of 3.",
                           "Time lapse: 0 of 1 pictures saved; not saved: IMG_0001.JPG (still in the camera's memory)"}
            << 1;
        QTest::newRow("folder gone, a camera without a card")
            << false << "G"
            << QStringList{"Download of IMG_0001.JPG (picture -2) failed: No such file or directory",
                           "Stopping after the shot in progress: pictures cannot be saved: No such file or directory",
                           "Set: 0 of 1 pictures saved; not saved: IMG_0001.JPG (lost: the camera kept it only in its "
                           "memory)"}
            << 1;
    }
    void downloadFailurePolicy()
    {
        QFETCH(bool, timeLapse);
        QFETCH(QString, outcomes);
        QFETCH(QStringList, last);
        QFETCH(int, shots);
        makeSession();
        const bool stops = shots == 1;
        clock->hold = stops;  // the settling wait after -2 lasts until the stop
        tick(true);
        scriptOutcomes(outcomes + "ss", folder->path(), true);
        QVERIFY(timeLapse ? shoot->startTimeLapse({3, 0}, 0, 12, 0) : shoot->startSet(0, 12, 0));
        QTRY_VERIFY(!shoot->isCapturing());
        QTRY_VERIFY(runLines().size() >= last.size());
        if (!stops)
            QCoreApplication::processEvents();
        const QStringList said = runLines();
        QCOMPARE(said.mid(said.size() - last.size()), last);
        QCOMPARE(stoppings, stops ? 1 : 0);
        QCOMPARE(fake->ops().count("sendCommand"), qsizetype(shots));
        shoot->shootKeeper().waitForWork();
    }

    // An offer again of a picture whose failure was said adds nothing to the log or the tally.
    void failedAgainIsSaidOnce()
    {
        makeSession();
        DownloadFailure f{"IMG_0009.JPG", "the transfer from the camera broke off"};
        fromCameraThread([&] { fake->events().reportFailure(f); });
        f.again = true;
        fromCameraThread([&] { fake->events().reportFailure(f); });
        QTRY_COMPARE(lines.size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(lines, QStringList{"Download of IMG_0009.JPG failed: the transfer from the camera broke off"});
    }

    // A camera that goes away is said once, in the back-end's words or with them; a run ends
    // after the shot in progress, and the panel is told once to disable what needs the camera.
    void cameraLossEndsTheRun_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("line");
        const QString full = "The camera Studio DSLR on usb:001,004 was disconnected (I/O problem). Connect it again "
                             "and restart Quorbel.";
        QTest::newRow("the back-end's own line") << full << full;
        QTest::newRow("a bare reason") << "I/O problem"
                                       << "Camera disconnected: I/O problem. Connect it again and restart Quorbel.";
        QTest::newRow("no reason") << ""
                                   << "Camera disconnected: the camera no longer answers. Connect it again and restart "
                                      "Quorbel.";
    }
    void cameraLossEndsTheRun()
    {
        QFETCH(QString, reason);
        QFETCH(QString, line);
        makeSession();
        clock->hold = true;
        tick(true);
        QVERIFY(shoot->startSet(0, 12, 0));
        QTRY_COMPARE(fake->ops().count("sendCommand"), 1);
        fromCameraThread([reason, sdk = fake.get()] {
            sdk->events().reportCameraLost(reason);
            sdk->events().reportCameraLost(reason);
        });
        QTRY_VERIFY(!shoot->isCapturing());
        QVERIFY(shoot->cameraLost());
        QCOMPARE(gone, 1);
        QCOMPARE(lines.count(line), 1);
        QCOMPARE(fake->ops().count("sendCommand"), 1);
        // A later refusal of a camera that is gone adds nothing.
        fake->results["setPropertyData"] = err::CameraDisconnected;
        shoot->askCamera([] { return setIsoSpeed(RecordingSdk::kCamera0, 0x48); }, "ISO Speed", "100");
        shoot->drainCameraCalls();
        QCOMPARE(lines.count(line), 1);
        QCOMPARE(gone, 1);
    }

    // Closing during a time lapse asks with the set under way and the sets planned; the planned
    // count is known from the run's first moment, on the run's own thread too.
    void closeQuestionNamesTheSets()
    {
        makeSession();
        QCOMPARE(shoot->closeQuestion(), QString("A set is running. Stop it and close?"));
        clock->hold = true;
        tick(false);
        QVERIFY(shoot->startTimeLapse({3, 60}, 0, 12, 0));
        QCOMPARE(shoot->closeQuestion(), QString("A time lapse is running (set 1 of 3). Stop it and close?"));
        shoot->stop();
        QTRY_VERIFY(!shoot->isCapturing());

        clock->hold = false;
        session::CaptureRunner runner(RecordingSdk::kCamera0, clock);
        runner.setSlots({session::SlotState{}, {}, {true, kSpeedBase}, {}, {}});
        std::atomic<int> plannedOnRunThread{-1};
        connect(&runner, &session::CaptureRunner::logLine, &runner,
                [&](const QString&) {
                    if (plannedOnRunThread < 0)
                        plannedOnRunThread = runner.plannedSets();
                },
                Qt::DirectConnection);
        QVERIFY(runner.startTimeLapse({3, 0}, 0));
        runner.wait();
        QCOMPARE(plannedOnRunThread.load(), 3);
    }

    // A time lapse's lines come in the order things happened: its pictures' "Saved" lines before
    // the next set's time and before the line that says it finished, though their files arrive
    // after the shots' own lines.
    void timeLapseLinesComeInOrder()
    {
        makeSession();
        tick(false);
        auto late = std::make_shared<LateFilesClock>();
        shoot->clock = late;
        std::mutex owedMutex;
        std::vector<ShotTicket> owed;
        int named = 0;
        fake->duringShot = [&](int) {
            std::lock_guard lock(owedMutex);
            owed.push_back(fake->lastTicket());
        };
        const auto deliver = [&] {
            std::vector<ShotTicket> now;
            {
                std::lock_guard lock(owedMutex);
                now.swap(owed);
            }
            for (const ShotTicket& ticket : now) {
                const QString name = shotName(++named);
                writePicture(folder->filePath(name));
                fake->events().reportSaved(SavedFile{ticket, name, name});
            }
        };
        late->duringWait = deliver;
        QVERIFY(shoot->startTimeLapse({2, 60}, 0, 12, 0));
        QTRY_VERIFY(!shoot->isCapturing());
        fromCameraThread(deliver);
        QTRY_VERIFY(lines.contains("Time lapse finished: 2 sets."));
        QStringList said = lines;
        said.removeIf([](const QString& l) { return l.startsWith("Position "); });   // the bracket check's own
        for (QString& line : said)
            if (line.startsWith("Next set 2 of 2 at "))
                line = "Next set 2 of 2 at ...";
        QCOMPARE(said, (QStringList{"Time lapse: set 1 of 2...", "Base Picture Taken...", "Base Picture Taken...",
                                    "Saved IMG_0001.JPG (position 1)", "Saved IMG_0002.JPG (position 1)",
                                    "Next set 2 of 2 at ...", "Time lapse: set 2 of 2...", "Base Picture Taken...",
                                    "Base Picture Taken...", "Saved IMG_0003.JPG (position 1)",
                                    "Saved IMG_0004.JPG (position 1)", "Time lapse finished: 2 sets."}));
        shoot->shootKeeper().waitForWork();
    }

    // The folder decided at start-up is the shoot's one folder: the camera's pictures are saved
    // there, the record is kept there and the thumbnails are read from there, wherever the
    // process's current directory is.
    void picturesRecordAndThumbnailsShareOneFolder()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString elsewhere = QDir::currentPath();
        QVERIFY(QDir(folder.path()).canonicalPath() != QDir(elsewhere).canonicalPath());
        const QStringList before = QDir(elsewhere).entryList(QDir::Files | QDir::Hidden);

        SimulatedCamera::Options options;
        options.pixelScale = 0.05;
        options.shotLatency = std::chrono::milliseconds(0);
        options.exposureTimeScale = 0;
        SimulatedCamera sim(options);
        setActiveSdk(&sim);
        CameraRef camera = nullptr;
        QCOMPARE(sim.initialize(), err::Ok);
        QCOMPARE(findFirstCamera(camera), err::Ok);
        // As the application does: the downloads and the session are handed the same folder.
        DownloadTarget downloads{folder.path(), {}};
        QCOMPARE(sim.setObjectEventHandler(camera, kObjectEventAll, &handleObjectEvent, &downloads), err::Ok);
        QCOMPARE(sim.openSession(camera), err::Ok);
        {
            ShootSession session(PanelSession{camera, 0, {}, {}, nullptr, downloads});
            session.clock = std::make_shared<FakeClock>();
            QCOMPARE(session.folder(), folder.path());
            QSignalSpy frames(&session, &ShootSession::framePicture);
            session.startUpSaid();
            session.openShoot(12, 18);
            std::array<session::SlotState, session::kSlots> states{};
            states[2] = {true, kSpeedBase};
            session.setSlots(states);
            QVERIFY(session.startSet(0, 12, 0));
            QTRY_VERIFY(!session.isCapturing());
            QVERIFY(sim.waitForPendingEvents(std::chrono::seconds(30)));
            QTRY_COMPARE(session.currentPanorama().sets.size(), std::size_t(1));
            session.shootKeeper().waitForWork();
            QTRY_VERIFY(!frames.isEmpty());
            QVERIFY(!frames.last().at(1).value<QImage>().isNull());  // read from the folder
            const shoot::Panorama shot = session.currentPanorama();
            QVERIFY(!shot.sets[0].pictures.empty());
            for (const auto& picture : shot.sets[0].pictures)  // the record names files of the folder
                QVERIFY2(QFile::exists(folder.filePath(picture.fileName)), qPrintable(picture.fileName));
        }
        sim.terminate();
        setActiveSdk(nullptr);
        const QStringList inFolder = QDir(folder.path()).entryList(QDir::Files);
        QVERIFY2(inFolder.contains("IMG_0001.JPG") && inFolder.contains("quorbel-shoot.json"),
                 qPrintable(inFolder.join(' ')));
        QCOMPARE(QDir::currentPath(), elsewhere);
        QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), before);  // nothing went there
    }

    // After a restart the ring comes back with its highlight on the first position not yet shot:
    // the next press shoots there, and the motorised head turns there first.
    void restoredRingGoesOnWhereItWasLeft()
    {
        QTemporaryDir dir;
        auto optics = std::make_unique<RecordingOptics>();
        auto head = std::make_shared<head::SimulatedHead>(*optics);
        makeSession(head, dir.path());
        tick(false);
        scriptOutcomes("ssss", dir.path(), false);
        QVERIFY(shoot->startSet(0, 12, 0));  // one position a pass: 1 and 2 are shot
        QTRY_VERIFY(!shoot->isCapturing());
        shoot->shootKeeper().waitForWork();
        QTRY_COMPARE(shoot->currentPanorama().sets.size(), std::size_t(2));
        shoot.reset();

        std::unique_ptr<ShootSession> again;
        fake = std::make_unique<ShootingSdk>();
        setActiveSdk(fake.get());
        again = std::make_unique<ShootSession>(PanelSession{RecordingSdk::kCamera0, 0, {}, head, nullptr, {dir.path(), {}}});
        again->clock = std::make_shared<FakeClock>(fake.get());
        QSignalSpy moved(again.get(), &ShootSession::ringMoved);
        QSignalSpy restored(again.get(), &ShootSession::ringRestored);
        again->startUpSaid();
        again->openShoot(12, 18);
        QCOMPARE(restored.size(), 1);
        QCOMPARE(moved.size(), 1);
        QCOMPARE(moved.at(0).at(0).toInt(), 2);
        again->shootKeeper().waitForWork();
        again.reset();
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
