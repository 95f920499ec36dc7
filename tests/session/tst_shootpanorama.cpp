// Shoot Panorama without a window, on the recording fake camera and a clock whose waits return
// at once: which positions it shoots and at which aim; a whole ring shot in one press through
// the simulated head, the log naming each position, the camera looking at each; Stop ending it
// after the shot in progress and a later press going on with the positions left; a head turned
// by hand refused; a time lapse of whole panoramas, each in a folder and a panorama of its own,
// the head back at position 1 between them; and, through quorbel-headsim, a fault table (no reply, an error reply, a
// stall, the line dropped), each ending the shoot with the head's own line, the record whole.

#include "../head/HeadSimProcess.h"
#include "camera/AccessLayer.h"
#include "camera/CameraEvents.h"
#include "fakes/FakeClock.h"
#include "fakes/RecordingHead.h"
#include "fakes/RecordingSdk.h"
#include "head/HeadFactory.h"
#include "head/ManualHead.h"
#include "head/SimulatedHead.h"
#include "session/ShootKeeper.h"
#include "session/ShootPlan.h"
#include "session/ShootSession.h"
#include "session/TimeLapse.h"
#include "stitch/HuginProject.h"

#include <QtTest>

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <functional>

using namespace quorbel;
using namespace std::chrono_literals;
using quorbel::session::ShootSession;
using quorbel::test::FakeClock;
using quorbel::test::HeadSimProcess;
using quorbel::test::RecordingOptics;
using quorbel::test::RecordingSdk;

namespace {

// The recording camera; every shot's picture is saved into `folder`, and `duringShot` runs with
// the shot's number from 1.
class SavingSdk final : public RecordingSdk {
public:
    QString folder;
    std::function<void(int shot)> duringShot;
    SdkError sendCommand(CameraRef camera, std::uint32_t command, std::int32_t param) override
    {
        const SdkError result = RecordingSdk::sendCommand(camera, command, param);
        const int shot = ++shots_;
        const QString name = QString("IMG_%1.JPG").arg(shot, 4, 10, QChar('0'));
        QImage picture(64, 48, QImage::Format_RGB888);
        picture.fill(QColor(120, 120, 120));
        picture.save(QDir(folder).filePath(name), "JPG");
        ShotTicket ticket = lastTicket();
        ticket.slot = 2;
        events().reportSaved(SavedFile{ticket, name, name});
        if (duringShot)
            duringShot(shot);
        return result;
    }

private:
    std::atomic<int> shots_{0};
};

constexpr std::uint32_t kSpeedBase = 99;  // 1/40

}  // namespace

class TestShootPanorama : public QObject {
    Q_OBJECT

    std::unique_ptr<SavingSdk> fake;
    std::unique_ptr<ShootSession> shoot;
    std::unique_ptr<QTemporaryDir> folder;
    QStringList lines;

    ShootSession& makeSession(std::shared_ptr<head::PanoramicHead> head, int imageCount)
    {
        shoot.reset();
        folder = std::make_unique<QTemporaryDir>();
        fake = std::make_unique<SavingSdk>();
        fake->folder = folder->path();
        setActiveSdk(fake.get());
        shoot = std::make_unique<ShootSession>(
            PanelSession{RecordingSdk::kCamera0, 0, {}, std::move(head), nullptr, {folder->path(), {}}});
        shoot->clock = std::make_shared<FakeClock>();
        shoot->downloadWait = 0ms;
        lines.clear();
        connect(shoot.get(), &ShootSession::logLine, shoot.get(), [this](const QString& line) { lines << line; });
        shoot->startUpSaid();
        shoot->openShoot(imageCount, 18);
        std::array<session::SlotState, session::kSlots> states{};
        states[2] = {true, kSpeedBase};
        shoot->setSlots(states);
        return *shoot;
    }

    // The lines of the runs, without the record's lines about each picture saved.
    QStringList runLines() const
    {
        QStringList out = lines;
        out.removeIf([](const QString& l) { return l.startsWith("Saved ") || l.startsWith("Position "); });
        return out;
    }

    QList<int> positionsShot() const
    {
        QList<int> out;
        for (const shoot::PositionSet& set : shoot->currentPanorama().sets)
            out << set.position;
        return out;
    }

    // Runs Shoot Panorama from `start` and waits for the end of the run and its record.
    void shootPanorama(int start, int imageCount)
    {
        QSignalSpy ended(shoot.get(), &ShootSession::runEnded);
        QVERIFY(shoot->startPanorama(start, imageCount, 0));
        QVERIFY(shoot->isPanorama());
        QTRY_COMPARE(ended.size(), 1);
        shoot->shootKeeper().waitForWork();
        QCoreApplication::processEvents();
    }

    // The folders the working folder holds, by name, each with the pictures in it.
    QMap<QString, QStringList> panoramaFolders() const
    {
        QMap<QString, QStringList> out;
        const QDir dir(folder->path());
        for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            out.insert(name, QDir(dir.filePath(name)).entryList({"*.JPG"}, QDir::Files, QDir::Name));
        return out;
    }

private slots:
    void cleanup()
    {
        shoot.reset();
        setActiveSdk(nullptr);
    }

    // The ring's positions not yet shot, in the ring's order from the highlighted one round.
    void positionsToShoot_data()
    {
        QTest::addColumn<int>("imageCount");
        QTest::addColumn<int>("start");
        QTest::addColumn<QList<int>>("shot");
        QTest::addColumn<QList<int>>("planned");
        QTest::newRow("a fresh ring") << 4 << 0 << QList<int>{} << QList<int>{0, 1, 2, 3};
        QTest::newRow("from the highlight round") << 4 << 2 << QList<int>{} << QList<int>{2, 3, 0, 1};
        QTest::newRow("the positions left") << 6 << 1 << QList<int>{1, 2, 5} << QList<int>{3, 4, 0};
        QTest::newRow("all shot") << 3 << 0 << QList<int>{0, 1, 2} << QList<int>{};
        QTest::newRow("no ring") << 0 << 0 << QList<int>{} << QList<int>{};
    }
    void positionsToShoot()
    {
        QFETCH(int, imageCount);
        QFETCH(int, start);
        QFETCH(QList<int>, shot);
        QFETCH(QList<int>, planned);
        const auto plan = session::positionsToShoot(imageCount, start, [&shot](int p) { return shot.contains(p); });
        QList<int> positions;
        for (const session::PlannedPosition& p : plan) {
            positions << p.position;
            QCOMPARE(p.aim.yawDegrees, ring::yawOfPosition(p.position, imageCount));
            QCOMPARE(p.aim.pitchDegrees, 0.0);
            QVERIFY(p.onRing);
        }
        QCOMPARE(positions, planned);
    }

    // One press shoots every position, each with its set, the head turning between them; the
    // log names each position and the camera looks at each.
    void wholeRingInOnePress()
    {
        RecordingOptics optics;
        makeSession(std::make_shared<head::SimulatedHead>(optics, 0ms), 4);
        QSignalSpy moved(shoot.get(), &ShootSession::ringMoved);
        shootPanorama(0, 4);
        QCOMPARE(positionsShot(), (QList<int>{0, 1, 2, 3}));
        QCOMPARE(optics.looks(), (QList<double>{0, 270, 180, 90}));   // the ring runs to the left
        QCOMPARE(runLines(), (QStringList{"Shoot Panorama: position 1 of 4 (4 left), yaw 0.0°, pitch 0.0°",
                                          "Base Picture Taken...",
                                          "Shoot Panorama: position 2 of 4 (3 left), yaw 270.0°, pitch 0.0°",
                                          "Base Picture Taken...",
                                          "Shoot Panorama: position 3 of 4 (2 left), yaw 180.0°, pitch 0.0°",
                                          "Base Picture Taken...",
                                          "Shoot Panorama: position 4 of 4 (1 left), yaw 90.0°, pitch 0.0°",
                                          "Base Picture Taken...",
                                          "Ring complete: 4 of 4 positions shot. Make Panorama is ready.",
                                          "Shoot Panorama: every position is shot (4 this time)."}));
        QCOMPARE(moved.size(), 4);
        QCOMPARE(shoot->measuredAims().size(), 4);
        // A second press finds nothing left.
        QVERIFY(!shoot->startPanorama(0, 4, 0));
        QVERIFY(lines.last().startsWith("Every position of the ring is shot"));
    }

    // Stop ends the shoot after the shot in progress; a later press goes on with the rest.
    void stopThenGoOn()
    {
        RecordingOptics optics;
        makeSession(std::make_shared<head::SimulatedHead>(optics, 0ms), 4);
        fake->duringShot = [this](int shot) {
            if (shot == 2)
                shoot->stop();
        };
        shootPanorama(0, 4);
        QCOMPARE(positionsShot(), (QList<int>{0, 1}));
        QCOMPARE(runLines().last(),
                 QString("Shoot Panorama stopped: 2 of 4 positions shot; press Shoot Panorama to go on with the 2 left."));
        fake->duringShot = nullptr;
        lines.clear();
        shootPanorama(2, 4);
        QCOMPARE(positionsShot(), (QList<int>{0, 1, 2, 3}));
        QCOMPARE(runLines().first(), QString("Shoot Panorama: position 3 of 4 (2 left), yaw 180.0°, pitch 0.0°"));
        QCOMPARE(runLines().last(), QString("Shoot Panorama: every position is shot (2 this time)."));
    }

    // A head turned by hand cannot shoot a panorama by itself, nor a head with no exposure ticked
    // (it would turn all round for nothing and end as if all were shot): said, and nothing starts,
    // as a time lapse of panoramas.
    void refusedWithoutHeadOrExposures_data()
    {
        QTest::addColumn<bool>("handTurned");
        QTest::addColumn<bool>("lapse");
        QTest::addColumn<QString>("said");
        const QString noHead = "Shoot Panorama needs a motorised head";
        const QString noExposure = "No 'Use:' box is ticked: Shoot Panorama has nothing to shoot and does not start";
        QTest::newRow("head turned by hand") << true << false << noHead;
        QTest::newRow("no exposure ticked") << false << false << noExposure;
        QTest::newRow("no exposure ticked, time lapse") << false << true << noExposure;
    }
    void refusedWithoutHeadOrExposures()
    {
        QFETCH(bool, handTurned);
        QFETCH(bool, lapse);
        QFETCH(QString, said);
        RecordingOptics optics;
        std::shared_ptr<head::PanoramicHead> head = handTurned ? std::shared_ptr<head::PanoramicHead>(std::make_shared<head::ManualHead>())
                                                               : std::make_shared<head::SimulatedHead>(optics, 0ms);
        makeSession(head, 4);
        if (!handTurned)
            shoot->setSlots({});
        QSignalSpy started(shoot.get(), &ShootSession::runStarted);
        QSignalSpy moved(shoot.get(), &ShootSession::ringMoved);
        const bool began = lapse ? shoot->startPanoramaLapse(session::TimeLapsePlan{2, 60}, 4, 0) : shoot->startPanorama(0, 4, 0);
        QVERIFY(!began);
        QCOMPARE(started.size(), 0);
        QCOMPARE(moved.size(), 0);
        QVERIFY2(lines.last().startsWith(said), qPrintable(lines.last()));
        QCOMPARE(fake->ops().count("sendCommand"), 0);
    }

    // Shoot Panorama with Time Lapse ticked: each set is the whole ring, in a folder of its own
    // named by its start and a panorama of its own in the record; between them the head returns
    // to position 1. A panorama that outlasts the interval (four waits of a second a position)
    // makes the next one late, said in one line.
    void panoramaLapse_data()
    {
        QTest::addColumn<long long>("interval");
        QTest::addColumn<int>("shotDelay");
        QTest::addColumn<QString>("late");
        QTest::newRow("on time") << 60LL << 0 << "";
        QTest::newRow("late") << 5LL << 1 << "Time lapse: panorama 2 of 2 starts 7.0 s late; panorama 1 ran past the interval";
        QTest::newRow("back to back") << 0LL << 0 << "";
    }
    void panoramaLapse()
    {
        QFETCH(long long, interval);
        QFETCH(int, shotDelay);
        QFETCH(QString, late);
        RecordingOptics optics;
        makeSession(std::make_shared<head::SimulatedHead>(optics, 0ms), 3);
        QSignalSpy ended(shoot.get(), &ShootSession::runEnded);
        QVERIFY(shoot->startPanoramaLapse(session::TimeLapsePlan{2, interval}, 3, shotDelay));
        QVERIFY(shoot->isPanorama());
        QTRY_COMPARE(ended.size(), 1);
        shoot->shootKeeper().waitForWork();
        QCoreApplication::processEvents();

        // Position 1 (yaw 0), 2, 3, back to 1 to wait, then the next panorama from 1.
        QCOMPARE(optics.looks(), (QList<double>{0, 240, 120, 0, 0, 240, 120}));
        QVERIFY(runLines().contains("Shoot Panorama: the head returns to position 1 of 3 for the next panorama"));
        const QStringList lateLines = runLines().filter(" late;");
        QCOMPARE(lateLines, late.isEmpty() ? QStringList{} : QStringList{late});
        QCOMPARE(runLines().last(), QString("Time lapse finished: 2 panoramas."));

        // Two folders named by their starts, three pictures each; none left in the working folder.
        const QMap<QString, QStringList> folders = panoramaFolders();
        QCOMPARE(folders.size(), 2);
        const QRegularExpression named("^\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}(-2)?$");
        for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
            QVERIFY2(named.match(it.key()).hasMatch(), qPrintable(it.key()));
            QCOMPARE(it.value().size(), 3);
        }
        QVERIFY(QDir(folder->path()).entryList({"*.JPG"}, QDir::Files).isEmpty());

        // Two panoramas in the record, each with its folder; every picture's path resolves.
        const QJsonObject root = QJsonDocument::fromJson(shoot->shootKeeper().record().toJson()).object();
        QStringList recordFolders;
        for (const QJsonValue& v : root["panoramas"].toArray())
            if (!v.toObject()["folder"].toString().isEmpty())
                recordFolders << v.toObject()["folder"].toString();
        QCOMPARE(recordFolders, folders.keys());
        QCOMPARE(root["pictures"].toArray().size(), 6);
        for (const QJsonValue& v : root["pictures"].toArray()) {
            const QJsonObject p = v.toObject();
            QVERIFY(QFileInfo::exists(QDir(folder->path()).filePath(p["folder"].toString() + "/" + p["file"].toString())));
        }
        // Each set keeps where the head measured itself.
        for (const QJsonValue& v : root["sets"].toArray())
            QVERIFY(v.toObject().contains("measured"));

        // Make Panorama takes the current panorama, the last, from its own folder.
        const shoot::Panorama last = shoot->currentPanorama();
        QCOMPARE(last.folder, folders.lastKey());
        QCOMPARE(positionsShot(), (QList<int>{0, 1, 2}));
        const shoot::LayoutResult layout = shoot::layoutPanorama(last, QDir(QDir(folder->path()).filePath(last.folder)));
        QVERIFY2(layout.layout, qPrintable(layout.error));
        QCOMPARE(layout.layout->images.size(), std::size_t(3));
        QVERIFY2(layout.layout->notes.isEmpty(), qPrintable(layout.layout->notes.join('\n')));
        // ... and any other of the time lapse from its own folder, as "Make Panorama of" offers them.
        const shoot::ShootRecord& record = shoot->shootKeeper().record();
        QStringList made;
        for (int id : record.panoramaIds()) {
            const shoot::Panorama panorama = record.panoramaOf(id);
            if (panorama.folder.isEmpty())
                continue;
            const shoot::LayoutResult each = shoot::layoutPanorama(panorama, QDir(QDir(folder->path()).filePath(panorama.folder)));
            QVERIFY2(each.layout, qPrintable(each.error));
            QCOMPARE(each.layout->stacks.size(), std::size_t(3));
            QVERIFY2(each.layout->notes.isEmpty(), qPrintable(each.layout->notes.join('\n')));
            made << panorama.folder;
        }
        QCOMPARE(made, folders.keys());

        // Opened again, the record finds every picture in its folder.
        session::ShootKeeper again;
        QStringList said;
        connect(&again, &session::ShootKeeper::logLine, this, [&said](const QString& line) { said << line; });
        again.open(folder->path(), 3, 18);
        QCOMPARE(said, QStringList{"Panorama restored: 3 of 3 positions shot"});
        QCOMPARE(again.record().panorama().folder, folders.lastKey());
        again.waitForWork();
    }

    // Stop during the second panorama ends it after the shot in progress: the first stays whole,
    // the second keeps what was shot, each in its folder and its panorama of the record.
    void panoramaLapseStopped()
    {
        RecordingOptics optics;
        makeSession(std::make_shared<head::SimulatedHead>(optics, 0ms), 3);
        fake->duringShot = [this](int shot) {
            if (shot == 5)
                shoot->stop();
        };
        QSignalSpy ended(shoot.get(), &ShootSession::runEnded);
        QVERIFY(shoot->startPanoramaLapse(session::TimeLapsePlan{3, 60}, 3, 0));
        QTRY_COMPARE(ended.size(), 1);
        shoot->shootKeeper().waitForWork();
        QCoreApplication::processEvents();
        QCOMPARE(runLines().last(), QString("Time lapse stopped during panorama 2 of 3."));
        const QMap<QString, QStringList> folders = panoramaFolders();
        QCOMPARE(folders.size(), 2);
        QCOMPARE(folders.first(), (QStringList{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}));
        QCOMPARE(folders.last(), (QStringList{"IMG_0004.JPG", "IMG_0005.JPG"}));
        QCOMPARE(shoot->currentPanorama().folder, folders.lastKey());
        QCOMPARE(positionsShot(), (QList<int>{0, 1}));
        QVERIFY(QFileInfo::exists(shoot->shootKeeper().recordPath()));
    }

    // Through the wire: position 1 (yaw 0, where the head stands) is shot, then the fault comes
    // on the way to position 2. The shoot stops with the head's own line, what was shot stays in
    // the record, and the line is closed for the next press to reconnect.
    void faults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("line");  // %1: the port
        // Greeting 8 commands, positions 2 (position 1), positions 2 and goto 4 (position 2).
        QTest::newRow("no reply") << "noreply:17" << "The head on %1 does not answer (no reply to :f1 within 0.15 s)";
        QTest::newRow("an error reply") << "error:17" << "The head on %1 refused :f1 (it answered !1)";
        QTest::newRow("a stall") << "stall:16"
                                 << "The head on %1 stopped short of where it was sent (yaw 270.0°, pitch 0.0° asked; "
                                    "yaw 315.0°, pitch 0.0° reached)";
        QTest::newRow("the line dropped")
            << "drop:17" << "The head on %1 went away while sending :f1: check that its cable or adapter is still plugged in";
    }
    void faults()
    {
        QFETCH(QString, fault);
        QFETCH(QString, line);
        HeadSimProcess sim({"--speed", "3000", "--fail", fault});
        QVERIFY(!sim.path().isEmpty());
        head::HeadChoice choice;
        choice.protocol = head::Protocol::Merlin;
        choice.port = sim.path();
        choice.replyTimeout = 150ms;
        choice.pollInterval = 10ms;
        makeSession(head::createSerialHead(choice), 4);
        shootPanorama(0, 4);
        QVERIFY2(runLines().contains(line.arg(sim.path())), qPrintable(runLines().join('\n')));
        QCOMPARE(runLines().last(),
                 QString("Shoot Panorama stopped: 1 of 4 positions shot; press Shoot Panorama to go on with the 3 left."));
        QCOMPARE(positionsShot(), QList<int>{0});
        QVERIFY(QFileInfo::exists(QDir(folder->path()).filePath("IMG_0001.JPG")));
        QVERIFY(QFileInfo::exists(shoot->shootKeeper().recordPath()));
        QVERIFY(!shoot->isCapturing());
    }
};

QTEST_GUILESS_MAIN(TestShootPanorama)
#include "tst_shootpanorama.moc"
