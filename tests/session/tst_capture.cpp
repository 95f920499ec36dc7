// The capture sequence and the time lapse without a window: the order of camera calls, waits
// and status lines against a recording camera and a clock whose waits return at once; stops;
// the head's turns and the ring position each pass and shot belongs to;
// the schedule of a time lapse; what its fields accept; and one set shot by the simulated
// camera on the runner's own thread, each picture's Exif exposure time checked in slot order.

#include "camera/AccessLayer.h"
#include "camera/CameraCodes.h"
#include "camera/CameraEvents.h"
#include "camera/sim/SimulatedCamera.h"
#include "fakes/FakeClock.h"
#include "fakes/RecordingHead.h"
#include "fakes/RecordingSdk.h"
#include "head/SimulatedHead.h"
#include "ring/SpherePlan.h"
#include "session/CameraCommands.h"
#include "session/CaptureRunner.h"
#include "session/CaptureSequence.h"
#include "session/TimeLapse.h"
#include "session/UnsavedRetry.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <exiv2/exiv2.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

using namespace quorbel;
using namespace quorbel::session;
using quorbel::test::FakeClock;
using quorbel::test::RecordingHead;
using quorbel::test::RecordingOptics;
using quorbel::test::RecordingSdk;

namespace {

// The recording camera, with shots that fail and speeds it refuses, chosen by shutter code.
class ShootingSdk final : public RecordingSdk {
public:
    std::set<std::uint32_t> failShotsAt;
    std::set<std::uint32_t> refusedSpeeds;
    std::function<void()> onShot;

    SdkError setPropertyData(CameraRef camera, std::uint32_t property, std::int32_t param, std::uint32_t size,
                             const void* data) override
    {
        const SdkError r = RecordingSdk::setPropertyData(camera, property, param, size, data);
        if (property == prop::ShutterSpeed) {
            std::uint32_t value = 0;
            std::memcpy(&value, data, 4);
            if (refusedSpeeds.count(value))
                return err::DeviceBusy;
            current_ = value;
        }
        return r;
    }
    SdkError sendCommand(CameraRef camera, std::uint32_t command, std::int32_t param) override
    {
        const SdkError r = RecordingSdk::sendCommand(camera, command, param);
        if (onShot)
            onShot();
        return failShotsAt.count(current_) ? err::DeviceBusy : r;
    }

private:
    std::uint32_t current_ = 0;
};

// The sequence's target: the real access layer to the recording camera, slots from a table the
// test may change as the set goes, lines and passes noted among the calls.
class Target final : public CaptureTarget {
public:
    explicit Target(RecordingSdk& sdk) : sdk_(sdk) {}
    std::array<SlotState, kSlots> states{};

    SlotState slot(int slot) override { return states.at(std::size_t(slot)); }
    SdkError setShutterSpeed(std::uint32_t code) override { return quorbel::setShutterSpeed(RecordingSdk::kCamera0, code); }
    SdkError takePicture(int slot) override { return quorbel::takeShot(RecordingSdk::kCamera0, slot, 0).result; }
    void log(const QString& line) override { sdk_.note(("line " + line).toUtf8().constData()); }
    void passDone() override { sdk_.note("pass"); }
    void ringMoved(int position) override { moves << position; }
    QList<int> moves;  // kept apart from the timeline: where the highlight went, in order

private:
    RecordingSdk& sdk_;
};

// Camera calls, waits, lines and passes in the order they happened.
QStringList timeline(const RecordingSdk& sdk)
{
    QStringList out;
    for (const auto& c : sdk.calls()) {
        if (c.op == "setPropertyData" && c.args[0] == prop::ShutterSpeed)
            out << QString("speed %1").arg(c.args[3]);
        else if (c.op == "sendCommand")
            out << "shot";
        else
            out << QString::fromStdString(c.op);
    }
    return out;
}

std::array<SlotState, kSlots> slotsFrom(const QString& ticked, const QList<int>& codes)
{
    std::array<SlotState, kSlots> s{};
    for (int i = 0; i < kSlots; ++i)
        s[std::size_t(i)] = {ticked[i] == u'1', std::uint32_t(codes[i])};
    return s;
}

const QList<int> kCodes{109, 104, 99, 93, 88};  // 1/100, 1/60, 1/40, 1/25, 1/15

QStringList line(const char* text) { return {QString("line %1").arg(text)}; }
QStringList shot(int code, const char* text) { return QStringList{QString("speed %1").arg(code), "shot"} + line(text); }
QStringList settled(int code, const char* text)
{
    return QStringList{QString("speed %1").arg(code), "shot", "wait 2"} + line(text);
}
QStringList waits(int n, const char* wait = "wait 1") { return QStringList(n, wait); }

// The wall clock as it reads while the fake clock runs: 14:00:00 at its origin.
QDateTime wallTime(FakeClock& clock)
{
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - FakeClock::origin());
    return QDateTime(QDate(2026, 12, 14), QTime(14, 0)).addMSecs(since.count());
}

QString exifExposure(const QString& file)
{
    auto image = Exiv2::ImageFactory::open(file.toStdString());
    image->readMetadata();
    const auto it = image->exifData().findKey(Exiv2::ExifKey("Exif.Photo.ExposureTime"));
    return it == image->exifData().end() ? QString() : QString::fromStdString(it->toString());
}

// A real camera's back-end that keeps its pictures only in memory, as far as a retry sees it:
// what it was offered and failed to save stays pending; offered again, each picture is
// downloaded on the camera's own thread, as the back-end does.
class MemoryCamera final : public RecordingSdk {
public:
    struct Picture {
        CameraRef item;
        std::string name;
        bool failedBefore = false;
        bool saved = false;
    };
    std::vector<std::thread::id> downloadThreads;
    DownloadTarget target;  // where its downloads go; set before the first offer

    void add(CameraRef item, const std::string& name, const QByteArray& content)
    {
        addItem(item, {name, content, -1, 0xFFFFFFFF});
        std::lock_guard lock(mutex_);
        pictures_.push_back({item, name});
    }
    // Offers every picture not saved yet on the camera's thread, as a new file or again.
    void offer()
    {
        std::lock_guard lock(mutex_);
        ++offering_;
        threads_.emplace_back([this] {
            std::vector<Picture*> due;
            {
                std::lock_guard lock(mutex_);
                for (Picture& p : pictures_)
                    if (!p.saved)
                        due.push_back(&p);
            }
            for (Picture* p : due) {
                {
                    std::lock_guard lock(mutex_);
                    downloadThreads.push_back(std::this_thread::get_id());
                }
                const bool ok = downloadImage(p->item, target) == err::Ok;
                std::lock_guard lock(mutex_);
                (ok ? p->saved : p->failedBefore) = true;
            }
            std::lock_guard lock(mutex_);
            --offering_;
            offered_.notify_all();
        });
    }
    ~MemoryCamera() override
    {
        for (std::thread& t : threads_)
            t.join();
    }

    bool waitForPendingEvents(std::chrono::milliseconds limit) override
    {
        std::unique_lock lock(mutex_);
        return offered_.wait_for(lock, limit, [this] { return offering_ == 0; });
    }
    UnsavedPicture describeItem(CameraRef item) override
    {
        std::lock_guard lock(mutex_);
        for (const Picture& p : pictures_)
            if (p.item == item)
                return {p.name, PictureKept::InCameraMemory, p.failedBefore};
        return {};
    }
    std::vector<UnsavedPicture> unsavedPictures() override
    {
        std::lock_guard lock(mutex_);
        std::vector<UnsavedPicture> out;
        for (const Picture& p : pictures_)
            if (!p.saved)
                out.push_back({p.name, PictureKept::InCameraMemory, p.failedBefore});
        return out;
    }
    void offerUnsavedAgain() override { offer(); }

private:
    std::mutex mutex_;
    std::condition_variable offered_;
    int offering_ = 0;
    std::vector<Picture> pictures_;
    std::vector<std::thread> threads_;
};

}  // namespace

class TestCapture : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { setActiveSdk(nullptr); }

    // The sequence's edge cases as one table: which boxes are ticked, what the camera does,
    // and every camera call, wait, line and pass in order.
    void sequence_data()
    {
        QTest::addColumn<QString>("ticked");
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<int>("shotDelay");
        QTest::addColumn<QList<int>>("failShots");
        QTest::addColumn<QList<int>>("refused");
        QTest::addColumn<QStringList>("expected");

        const QStringList none = waits(4) + QStringList{"pass"};
        QTest::newRow("no box ticked: no camera call, no line, the waits pass")
            << "00000" << kCodes << 1 << QList<int>{} << QList<int>{} << none + none;

        const QStringList base = waits(2) + shot(99, "Base Picture Taken...") + waits(2) + QStringList{"pass"};
        QTest::newRow("only the base box: one shot a pass")
            << "00100" << kCodes << 1 << QList<int>{} << QList<int>{} << base + base;

        const QStringList all = settled(109, "Picture -2 Taken...") + waits(1) + settled(104, "Picture -1 Taken...")
                                + waits(1) + shot(99, "Base Picture Taken...") + waits(1)
                                + shot(93, "Picture +1 Taken...") + waits(1) + shot(88, "Picture +2 Taken...")
                                + QStringList{"pass"};
        const QStringList baseAgain{"speed 99"};
        QTest::newRow("all five, every shot taken; no wait between the passes; the base speed set again")
            << "11111" << kCodes << 1 << QList<int>{} << QList<int>{} << all + all + baseAgain;

        const QStringList failed = waits(1) + settled(104, "Failed to take picture -1...")
                                   + line("Picture -1: the camera is busy") + waits(1)
                                   + shot(99, "Base Picture Taken...") + waits(2) + QStringList{"pass"};
        QTest::newRow("a failed -1 shot: its line and reason, then the set goes on")
            << "01100" << kCodes << 1 << QList<int>{104} << QList<int>{} << failed + failed;

        const QStringList noEntry = line("Picture -2 skipped: its list shows no shutter speed") + waits(4)
                                    + QStringList{"pass"};
        QTest::newRow("a list with no entry is not shot")
            << "10000" << QList<int>{0, 104, 99, 93, 88} << 1 << QList<int>{} << QList<int>{} << noEntry + noEntry;

        const QStringList refused = waits(3) + QStringList{"speed 93"}
                                    + line("Picture +1 skipped: shutter speed 1/25 could not be set: the camera is busy")
                                    + waits(1) + QStringList{"pass"};
        QTest::newRow("a speed the camera refuses is not shot")
            << "00010" << kCodes << 1 << QList<int>{} << QList<int>{93} << refused + refused;

        const QStringList last = waits(4) + shot(88, "Picture +2 Taken...") + QStringList{"pass"};
        QTest::newRow("+2 is followed by the next pass at once")
            << "00001" << kCodes << 1 << QList<int>{} << QList<int>{} << last + last + baseAgain;

        const QStringList noDelay = settled(109, "Picture -2 Taken...") + settled(104, "Picture -1 Taken...")
                                    + QStringList{"pass"};
        QTest::newRow("a delay of 0 leaves only the waits after -2 and -1")
            << "11000" << kCodes << 0 << QList<int>{} << QList<int>{} << noDelay + noDelay + baseAgain;

        const QStringList minus2 = settled(109, "Picture -2 Taken...") + waits(4) + QStringList{"pass"};
        QTest::newRow("the base speed refused after the set: said")
            << "10000" << kCodes << 1 << QList<int>{} << QList<int>{99}
            << minus2 + minus2 + baseAgain
                   + line("The base speed 1/40 could not be set again on the camera after the set: the camera is busy");

        const QStringList longDelay = waits(2, "wait 3") + shot(99, "Base Picture Taken...") + waits(2, "wait 3")
                                      + QStringList{"pass"};
        QTest::newRow("the delay is the panel's")
            << "00100" << kCodes << 3 << QList<int>{} << QList<int>{} << longDelay + longDelay;
    }
    void sequence()
    {
        QFETCH(QString, ticked);
        QFETCH(QList<int>, codes);
        QFETCH(int, shotDelay);
        QFETCH(QList<int>, failShots);
        QFETCH(QList<int>, refused);
        QFETCH(QStringList, expected);

        ShootingSdk sdk;
        for (int c : failShots)
            sdk.failShotsAt.insert(std::uint32_t(c));
        for (int c : refused)
            sdk.refusedSpeeds.insert(std::uint32_t(c));
        setActiveSdk(&sdk);
        Target target(sdk);
        target.states = slotsFrom(ticked, codes);
        FakeClock clock(&sdk);
        base::StopSignal stop;
        CaptureSequence sequence(target, clock, stop);
        sequence.shotDelay = shotDelay;
        QVERIFY(sequence.captureBracketSet());
        QCOMPARE(timeline(sdk), expected);
    }

    // A box and a code are read as their slot comes up: a change after the base shot reaches
    // +1 in the same pass.
    void eachSlotIsReadAsItComesUp()
    {
        ShootingSdk sdk;
        setActiveSdk(&sdk);
        Target target(sdk);
        target.states = slotsFrom("00100", kCodes);
        int shots = 0;
        sdk.onShot = [&] {
            if (++shots == 1) {
                target.states[2].ticked = false;
                target.states[3] = {true, 100};
            }
        };
        FakeClock clock(&sdk);
        base::StopSignal stop;
        CaptureSequence sequence(target, clock, stop);
        QVERIFY(sequence.captureBracketSet());
        const QStringList plusOne = shot(100, "Picture +1 Taken...") + waits(1) + QStringList{"pass"};
        QCOMPARE(timeline(sdk), waits(2) + shot(99, "Base Picture Taken...") + waits(1) + plusOne + waits(3) + plusOne
                                    + QStringList{"speed 99"});
    }

    // A stop during a shot ends the set after it: its line is written, nothing more is shot, the
    // pass is not counted, and the camera is left at the base speed.
    void stopEndsTheSetAfterTheShotInProgress_data()
    {
        QTest::addColumn<QString>("ticked");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("during -2: its settling wait is cut, its line still written")
            << "11111" << QStringList{"speed 109", "shot", "wait cut", "line Picture -2 Taken...", "speed 99"};
        QTest::newRow("during the base shot")
            << "00111" << waits(2) + shot(99, "Base Picture Taken...") + QStringList{"wait cut"};
        QTest::newRow("during +2: no wait follows, the pass is over, the next does not start")
            << "00001" << waits(4) + shot(88, "Picture +2 Taken...") + QStringList{"pass", "speed 99"};
    }
    void stopEndsTheSetAfterTheShotInProgress()
    {
        QFETCH(QString, ticked);
        QFETCH(QStringList, expected);
        ShootingSdk sdk;
        setActiveSdk(&sdk);
        Target target(sdk);
        target.states = slotsFrom(ticked, kCodes);
        base::StopSignal stop;
        sdk.onShot = [&] { stop.request(); };
        FakeClock clock(&sdk);
        CaptureSequence sequence(target, clock, stop);
        QVERIFY(!sequence.captureBracketSet());
        QCOMPARE(timeline(sdk), expected);
    }

    // A motorised head is turned before each pass, between the passes' shots and never during
    // one; the ring position moves on a pass with it, a set with a head turned by hand, and comes
    // round to 0 after the last. A stop during a turn or a failed turn ends the set with no shot
    // at a position the head has not reached.
    void headAndRing_data()
    {
        QTest::addColumn<QString>("head");  // "none", "manual" or "motorised"
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("failTurn");
        QTest::addColumn<int>("stopTurn");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QList<int>>("moves");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<QString>("ticked");   // the "Use:" boxes, -2 first

        const QStringList base = waits(2) + shot(99, "Base Picture Taken...") + waits(2) + QStringList{"pass"};
        const QStringList turn3{"turn 3/12"}, turn4{"turn 4/12"};
        const QStringList nothing = waits(4) + QStringList{"pass"};
        const QStringList failedPlus2 = waits(4) + shot(88, "Failed to take picture +2...")
                                        + line("Picture +2: the camera is busy") + QStringList{"pass"};
        QTest::newRow("motorised: turned before each pass, never during a shot")
            << "motorised" << 3 << -1 << -1 << turn3 + base + turn4 + base << QList<int>{4, 5} << true << "00100";
        QTest::newRow("motorised at the last position: round to 0")
            << "motorised" << 11 << -1 << -1 << QStringList{"turn 11/12"} + base + QStringList{"turn 0/12"} + base
            << QList<int>{0, 1} << true << "00100";
        QTest::newRow("by hand: not turned; both passes at one place, then one position on")
            << "manual" << 3 << -1 << -1 << base + base << QList<int>{4} << true << "00100";
        QTest::newRow("by hand at the last position: round to 0")
            << "manual" << 11 << -1 << -1 << base + base << QList<int>{0} << true << "00100";
        QTest::newRow("no head: as by hand") << "none" << 5 << -1 << -1 << base + base << QList<int>{6} << true << "00100";
        QTest::newRow("stop during the first turn: no shot")
            << "motorised" << 3 << -1 << 0
            << turn3 + line("The head was stopped on its way to position 4 of 12: it stands half way.") << QList<int>{}
            << false << "00100";
        QTest::newRow("stop during the second turn: the first pass stands, nothing at the second")
            << "motorised" << 3 << -1 << 1
            << turn3 + base + turn4 + line("The head was stopped on its way to position 5 of 12: it stands half way.")
            << QList<int>{4} << false << "00100";
        QTest::newRow("a failed turn says why; nothing is shot at the wrong place")
            << "motorised" << 3 << 1 << -1
            << turn3 + base + turn4
                   + line("The head could not turn to position 5 of 12: the motor stalled. Nothing more is shot.")
            << QList<int>{4} << false << "00100";
        // Nothing shot moves nothing: no box ticked, or every shot failed.
        QTest::newRow("motorised, no box ticked: the highlight stays")
            << "motorised" << 3 << -1 << -1 << turn3 + nothing + turn3 + nothing << QList<int>{} << true << "00000";
        QTest::newRow("by hand, no box ticked: the highlight stays")
            << "manual" << 3 << -1 << -1 << nothing + nothing << QList<int>{} << true << "00000";
        QTest::newRow("by hand, every shot failed: the highlight stays")
            << "manual" << 3 << -1 << -1
            << failedPlus2 + failedPlus2 + QStringList{"speed 99"} << QList<int>{} << true << "00001";
    }
    void headAndRing()
    {
        QFETCH(QString, head);
        QFETCH(int, start);
        QFETCH(int, failTurn);
        QFETCH(int, stopTurn);
        QFETCH(QStringList, expected);
        QFETCH(QList<int>, moves);
        QFETCH(bool, completed);
        QFETCH(QString, ticked);

        ShootingSdk sdk;
        sdk.failShotsAt = {88};
        setActiveSdk(&sdk);
        Target target(sdk);
        target.states = slotsFrom(ticked, kCodes);
        RecordingHead recording(sdk, head == "motorised");
        recording.failTurn = failTurn;
        recording.stopTurn = stopTurn;
        FakeClock clock(&sdk);
        base::StopSignal stop;
        CaptureSequence sequence(target, clock, stop);
        if (head != "none")
            sequence.head = &recording;
        sequence.setRing(start, 12);
        QCOMPARE(sequence.captureBracketSet(), completed);
        QCOMPARE(timeline(sdk), expected);
        QCOMPARE(target.moves, moves);
    }

    // The simulated head turns the simulated camera: each turn waits on the sequence's clock for
    // its time per position moved, and each shot looks from its pass's position.
    void simulatedHeadTurnsTheCamera()
    {
        ShootingSdk sdk;
        setActiveSdk(&sdk);
        Target target(sdk);
        target.states = slotsFrom("00100", kCodes);
        RecordingOptics optics;
        head::SimulatedHead simulated(optics, std::chrono::milliseconds(500));
        QList<double> yawAtShot;
        sdk.onShot = [&] { yawAtShot << optics.direction().yawDegrees; };
        FakeClock clock(&sdk);
        base::StopSignal stop;
        CaptureSequence sequence(target, clock, stop);
        sequence.head = &simulated;
        sequence.setRing(3, 12);
        QVERIFY(sequence.captureBracketSet());
        const QStringList base = waits(2) + shot(99, "Base Picture Taken...") + waits(2) + QStringList{"pass"};
        QCOMPARE(timeline(sdk), QStringList{"wait 1.5"} + base + QStringList{"wait 0.5"} + base);
        QCOMPARE(yawAtShot, (QList<double>{270, 240}));   // positions 4 and 5: to the left
        QCOMPARE(optics.direction().pitchDegrees, 0.0);
    }

    // A plan with rows: the simulated head is aimed at each pass's planned yaw and pitch, the last
    // position of the level ring leading to the zenith; by hand, the log says where to go next.
    void spherePlanIsWalked()
    {
        const ring::ShootPlan plan = ring::planShoot(ring::PanoramaKind::WholeSphere, 8, ring::LensType::Fisheye);
        QCOMPARE(plan.summary(), QString("Whole sphere: 9 positions in 1 row, zenith and nadir"));
        std::vector<head::Aim> aims;
        for (const auto& p : plan.positions)
            aims.push_back({p.yawDegrees, p.pitchDegrees});

        ShootingSdk sdk;
        setActiveSdk(&sdk);
        Target target(sdk);
        target.states = slotsFrom("00100", kCodes);
        RecordingOptics optics;
        head::SimulatedHead simulated(optics, std::chrono::milliseconds(500));
        QList<QPair<double, double>> lookAtShot;
        sdk.onShot = [&] { lookAtShot << qMakePair(optics.direction().yawDegrees, optics.direction().pitchDegrees); };
        FakeClock clock(&sdk);
        base::StopSignal stop;
        CaptureSequence sequence(target, clock, stop);
        sequence.head = &simulated;
        sequence.aims = aims;
        sequence.setRing(6, plan.positionCount());
        QVERIFY(sequence.captureBracketSet());
        QCOMPARE(lookAtShot, (QList<QPair<double, double>>{{ring::yawOfPosition(6, 7), 0.0}, {0.0, 90.0}}));
        QCOMPARE(target.moves, (QList<int>{7, 8}));

        // By hand: both passes at the zenith, then the log says the nadir comes next.
        ShootingSdk byHandSdk;
        setActiveSdk(&byHandSdk);
        Target byHand(byHandSdk);
        byHand.states = slotsFrom("00100", kCodes);
        FakeClock byHandClock(&byHandSdk);
        CaptureSequence manual(byHand, byHandClock, stop);
        manual.aims = aims;
        manual.setRing(7, plan.positionCount());
        QVERIFY(manual.captureBracketSet());
        QCOMPARE(byHand.moves, QList<int>{8});
        QCOMPARE(timeline(byHandSdk).last(), QString("line Next: position 9 of 9, the nadir (straight down)"));
        QCOMPARE(session::nextPositionLine(2, aims),
                 QString("Next: position 3 of 9, row 0°, yaw %1°").arg(std::lround(ring::yawOfPosition(2, 7))));
        const ring::ShootPlan rows = ring::planShoot(ring::PanoramaKind::WholeSphere, 10, ring::LensType::Fisheye);
        std::vector<head::Aim> rowAims;
        for (const auto& p : rows.positions)
            rowAims.push_back({p.yawDegrees, p.pitchDegrees});
        QCOMPARE(rows.positions[9].pitchDegrees, 45.0);
        QCOMPARE(session::nextPositionLine(9, rowAims),
                 QString("Next: position 10 of 16, row +45°, yaw %1°").arg(std::lround(rows.positions[9].yawDegrees)));
    }

    // Each shot of a run knows its ring position, the ring's size and its pass, which counts on
    // through a time lapse: a motorised head moves on each pass of a set and round past the last
    // position; by hand both passes of a set stand at one place; a time lapse, with either head,
    // is shot from one place and never moves.
    void shotsKnowTheirPlace_data()
    {
        QTest::addColumn<bool>("motorised");
        QTest::addColumn<int>("sets");  // 0: one press of Capture; more: a time lapse of that many
        QTest::addColumn<QList<int>>("positions");
        QTest::addColumn<QList<int>>("passes");
        QTest::addColumn<QList<int>>("moves");
        QTest::newRow("a set, motorised") << true << 0 << QList<int>{11, 0} << QList<int>{0, 1} << QList<int>{0, 1};
        QTest::newRow("a set, by hand") << false << 0 << QList<int>{11, 11} << QList<int>{0, 1} << QList<int>{0};
        QTest::newRow("a time lapse, motorised: shot from one place")
            << true << 2 << QList<int>{11, 11, 11, 11} << QList<int>{0, 1, 2, 3} << QList<int>{};
        QTest::newRow("a time lapse, by hand: shot from one place")
            << false << 2 << QList<int>{11, 11, 11, 11} << QList<int>{0, 1, 2, 3} << QList<int>{};
    }
    void shotsKnowTheirPlace()
    {
        QFETCH(bool, motorised);
        QFETCH(int, sets);
        QFETCH(QList<int>, positions);
        QFETCH(QList<int>, passes);
        QFETCH(QList<int>, moves);

        RecordingSdk sdk;
        setActiveSdk(&sdk);
        CaptureRunner runner(RecordingSdk::kCamera0, std::make_shared<FakeClock>());
        runner.setHead(std::make_shared<RecordingHead>(sdk, motorised));
        runner.setSlots(slotsFrom("00100", kCodes));
        runner.setRing(11, 12);
        QList<int> shotPositions, shotPasses, ringMoves, shotIds;
        bool done = false;
        QObject context;
        connect(&runner, &CaptureRunner::shotTaken, &context, [&](const shoot::ShotTaken& shot) {
            QCOMPARE(shot.imageCount, 12);
            shotPositions << shot.position;
            shotPasses << shot.pass;
            shotIds << shot.shotId;
        });
        connect(&runner, &CaptureRunner::ringMoved, &context, [&](int position) { ringMoves << position; });
        connect(&runner, &CaptureRunner::finished, &context, [&](bool completed) { done = completed; });
        QVERIFY(sets == 0 ? runner.startSet(0) : runner.startTimeLapse(TimeLapsePlan{sets, 0}, 0));
        QTRY_VERIFY(done);
        runner.wait();
        QCoreApplication::processEvents();
        QCOMPARE(shotPositions, positions);
        QCOMPARE(shotPasses, passes);
        QCOMPARE(ringMoves, moves);
        // Each shot names the ticket its command was given, for the position it was shot at.
        const std::vector<ShotTicket> tickets = sdk.tickets();
        QCOMPARE(qsizetype(tickets.size()), shotIds.size());
        for (qsizetype i = 0; i < shotIds.size(); ++i) {
            QCOMPARE(shotIds[i], tickets[std::size_t(i)].shotId);
            QCOMPARE(tickets[std::size_t(i)].position, shotPositions[i]);
        }
    }

    void waitSeconds_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QStringList>("waits");
        QTest::newRow("0 does not wait") << 0 << QStringList{};
        QTest::newRow("-5 does not wait") << -5 << QStringList{};
        QTest::newRow("1 lasts a whole second") << 1 << QStringList{"wait 1"};
        QTest::newRow("2") << 2 << QStringList{"wait 2"};
    }
    void waitSeconds()
    {
        QFETCH(int, n);
        QFETCH(QStringList, waits);
        RecordingSdk sdk;
        Target target(sdk);
        FakeClock clock(&sdk);
        base::StopSignal stop;
        CaptureSequence sequence(target, clock, stop);
        QVERIFY(sequence.waitSeconds(n));
        QCOMPARE(timeline(sdk), waits);
        QCOMPARE(clock.now() - FakeClock::origin(), std::chrono::steady_clock::duration(std::chrono::seconds(std::max(n, 0))));
    }

    // The program's clock sleeps without spinning and a stop from another thread ends the wait.
    void steadyClockWaitEndsOnStop()
    {
        RecordingSdk sdk;
        Target target(sdk);
        base::SteadyClock clock;
        base::StopSignal stop;
        CaptureSequence sequence(target, clock, stop);
        QVERIFY(sequence.waitSeconds(0));
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            stop.request();
        });
        QVERIFY(!sequence.waitSeconds(3600));
        stopper.join();
        QVERIFY(!sequence.waitSeconds(3600));  // a stop holds until cleared
        stop.clear();
        QVERIFY(sequence.waitSeconds(-1));
    }

    // A time lapse's set start is met precisely: never before its moment, and a stop still ends
    // the wait at once, in the sleep or in the last moment before the deadline.
    void preciseWaitOnTheRealClock()
    {
        base::SteadyClock clock;
        base::StopSignal stop;
        const base::SteadyTime soon = clock.now() + std::chrono::milliseconds(5);
        QVERIFY(clock.waitUntilPrecisely(soon, stop));
        QVERIFY(clock.now() >= soon);
        QVERIFY(clock.waitUntilPrecisely(clock.now() - std::chrono::seconds(1), stop));  // already past

        stop.request();
        QVERIFY(!clock.waitUntilPrecisely(clock.now() + std::chrono::hours(1), stop));
        QVERIFY(!clock.waitUntilPrecisely(clock.now() + std::chrono::microseconds(500), stop));
    }

    // The schedule is fixed at the start: set k starts at k x interval; a set that overruns makes
    // only the next one late, and the log says by how much.
    void timeLapseSchedule_data()
    {
        QTest::addColumn<int>("sets");
        QTest::addColumn<int>("interval");
        QTest::addColumn<QList<int>>("setSeconds");   // how long each set takes, the last repeated
        QTest::addColumn<int>("stopAt");              // k > 0: stop asked during set k, which completes;
                                                      // k < 0: set -k is cut short by the stop
        QTest::addColumn<QList<int>>("starts");       // seconds after the start
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("completed");

        QTest::newRow("on schedule") << 3 << 10 << QList<int>{2} << 0 << QList<int>{0, 10, 20}
                                     << QStringList{"Time lapse: set 1 of 3...", "Next set 2 of 3 at 14:00:10",
                                                    "Time lapse: set 2 of 3...", "Next set 3 of 3 at 14:00:20",
                                                    "Time lapse: set 3 of 3...", "Time lapse finished: 3 sets."}
                                     << true;
        QTest::newRow("a long set makes the next late; the schedule holds")
            << 3 << 10 << QList<int>{12, 2} << 0 << QList<int>{0, 12, 20}
            << QStringList{"Time lapse: set 1 of 3...", "Next set 2 of 3 at 14:00:12",
                           "Time lapse: set 2 of 3 starts 2.0 s late; set 1 ran past the interval",
                           "Time lapse: set 2 of 3...", "Next set 3 of 3 at 14:00:20", "Time lapse: set 3 of 3...",
                           "Time lapse finished: 3 sets."}
            << true;
        QTest::newRow("interval 0: back to back, nothing called late")
            << 3 << 0 << QList<int>{5} << 0 << QList<int>{0, 5, 10}
            << QStringList{"Time lapse: set 1 of 3...", "Next set 2 of 3 at 14:00:05", "Time lapse: set 2 of 3...",
                           "Next set 3 of 3 at 14:00:10", "Time lapse: set 3 of 3...", "Time lapse finished: 3 sets."}
            << true;
        QTest::newRow("one set") << 1 << 600 << QList<int>{2} << 0 << QList<int>{0}
                                 << QStringList{"Time lapse: set 1 of 1...", "Time lapse finished: 1 set."} << true;
        QTest::newRow("stopped while waiting for set 3")
            << 5 << 10 << QList<int>{2} << 2 << QList<int>{0, 10}
            << QStringList{"Time lapse: set 1 of 5...", "Next set 2 of 5 at 14:00:10", "Time lapse: set 2 of 5...",
                           "Time lapse stopped after set 2 of 5."}
            << false;
        QTest::newRow("stopped during set 2")
            << 5 << 10 << QList<int>{2} << -2 << QList<int>{0, 10}
            << QStringList{"Time lapse: set 1 of 5...", "Next set 2 of 5 at 14:00:10", "Time lapse: set 2 of 5...",
                           "Time lapse stopped during set 2 of 5."}
            << false;
    }
    void timeLapseSchedule()
    {
        QFETCH(int, sets);
        QFETCH(int, interval);
        QFETCH(QList<int>, setSeconds);
        QFETCH(int, stopAt);
        QFETCH(QList<int>, starts);
        QFETCH(QStringList, lines);
        QFETCH(bool, completed);

        FakeClock clock;
        base::StopSignal stop;
        QStringList logged;
        QList<int> started;
        TimeLapse lapse(clock, stop, [&](const QString& l) { logged << l; });
        lapse.wallClock = [&clock] { return wallTime(clock); };
        const bool result = lapse.run(TimeLapsePlan{sets, interval}, [&] {
            const int k = started.size();
            started << int(std::chrono::duration_cast<std::chrono::seconds>(clock.now() - FakeClock::origin()).count());
            clock.advance(std::chrono::seconds(setSeconds.value(k, setSeconds.last())));
            if (k + 1 == std::abs(stopAt))
                stop.request();
            return !(stopAt < 0 && k + 1 == -stopAt);
        });
        QCOMPARE(result, completed);
        QCOMPARE(started, starts);
        QCOMPARE(logged, lines);
    }

    // A set estimated to outlast the interval is said once, at the start, with the estimate: both
    // passes' waits, and each ticked slot's exposure and shot time.
    void timeLapseSaysASetOutlastsTheInterval_data()
    {
        QTest::addColumn<int>("interval");
        QTest::addColumn<QString>("first");
        QTest::newRow("longer than the interval")
            << 10 << "Time lapse: one set takes about 15 s, longer than the interval of 10 s; each set will start "
                     "when the one before it ends";
        QTest::newRow("within the interval") << 20 << "Time lapse: set 1 of 2...";
        QTest::newRow("back to back: nothing to say") << 0 << "Time lapse: set 1 of 2...";
    }
    void timeLapseSaysASetOutlastsTheInterval()
    {
        QFETCH(int, interval);
        QFETCH(QString, first);
        // -2 and base at 1 s, a delay of 1 s, 0.5 s a shot: (4 waits + 2 s settling + 2 x 1.5 s) x 2 passes.
        const auto states = slotsFrom("10100", {0x38, 0, 0x38, 0, 0});
        const double estimate = estimateSetSeconds(states, 1, 0.5);
        QCOMPARE(estimate, 2 * (4 + 2 + 2 * (codes::shutterSeconds(0x38) + 0.5)));
        FakeClock clock;
        base::StopSignal stop;
        QStringList logged;
        TimeLapse lapse(clock, stop, [&](const QString& l) { logged << l; });
        lapse.estimatedSetSeconds = 14.2;
        QVERIFY(lapse.run(TimeLapsePlan{2, interval}, [] { return true; }));
        QCOMPARE(logged.value(0), first);
    }

    // A schedule is kept to the end of a long run: the 1000th set of a 7-day interval starts
    // 999 weeks after the first, to the second.
    void timeLapseLongRun()
    {
        FakeClock clock;
        base::StopSignal stop;
        long long last = -1;
        int n = 0;
        TimeLapse lapse(clock, stop, [](const QString&) {});
        QVERIFY(lapse.run(TimeLapsePlan{1000, kMaxTimeLapseInterval}, [&] {
            ++n;
            last = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - FakeClock::origin()).count();
            clock.advance(std::chrono::hours(30));
            return true;
        }));
        QCOMPARE(n, 1000);
        QCOMPARE(last, 999 * kMaxTimeLapseInterval);
    }

    void timeLapseInput_data()
    {
        QTest::addColumn<QString>("shots");
        QTest::addColumn<QString>("minutes");
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<int>("sets");        // 0: refused
        QTest::addColumn<qlonglong>("interval");
        QTest::addColumn<QString>("error");

        const auto ok = [](const char* name, const char* s, const char* m, const char* sec, int sets, qlonglong iv) {
            QTest::newRow(name) << s << m << sec << sets << iv << QString();
        };
        const auto bad = [](const char* name, const char* s, const char* m, const char* sec, const char* error) {
            QTest::newRow(name) << s << m << sec << 0 << 0LL << QString("Time lapse not started: %1").arg(error);
        };
        ok("empty interval is 0", "10", "", "", 10, 0);
        ok("minutes and seconds", "10", "1", "30", 10, 90);
        ok("spaces around, seconds past 59", " 5 ", "0", "90", 5, 90);
        ok("the most", "100000", "10080", "0", 100000, 604800);
        const char* range = "enter the number of sets, 1 to 100000";
        bad("Shot No. empty", "", "1", "0", qPrintable(QString("Shot No. is empty; %1").arg(range)));
        bad("Shot No. zero", "0", "1", "0", qPrintable(QString("Shot No. 0 is out of range; %1").arg(range)));
        bad("Shot No. negative", "-3", "", "", qPrintable(QString("Shot No. -3 is out of range; %1").arg(range)));
        bad("Shot No. over 100000", "100001", "", "", qPrintable(QString("Shot No. 100001 is out of range; %1").arg(range)));
        bad("Shot No. beyond 64 bits", "99999999999999999999", "", "",
            qPrintable(QString("Shot No. 99999999999999999999 is out of range; %1").arg(range)));
        bad("Shot No. a word", "ten", "", "", qPrintable(QString("Shot No. \"ten\" is not a whole number; %1").arg(range)));
        bad("Shot No. with letters after", "12x", "", "",
            qPrintable(QString("Shot No. \"12x\" is not a whole number; %1").arg(range)));
        bad("minutes not a number", "10", "x", "0", "the Interval's minutes field \"x\" is not a whole number");
        bad("seconds not a number", "10", "1", "1.5", "the Interval's seconds field \"1.5\" is not a whole number");
        bad("seconds negative", "10", "1", "-5", "the Interval's seconds field cannot be negative (\"-5\")");
        bad("over 7 days", "10", "10080", "1", "the Interval (10080 min 1 s) is longer than 7 days");
        bad("minutes beyond 64 bits", "10", "99999999999999999999", "",
            "the Interval (99999999999999999999 min 0 s) is longer than 7 days");
    }
    void timeLapseInput()
    {
        QFETCH(QString, shots);
        QFETCH(QString, minutes);
        QFETCH(QString, seconds);
        QFETCH(int, sets);
        QFETCH(qlonglong, interval);
        QFETCH(QString, error);
        const TimeLapseInput in = readTimeLapse(shots, minutes, seconds);
        QCOMPARE(in.error, error);
        QCOMPARE(in.plan.has_value(), sets > 0);
        if (in.plan) {
            QCOMPARE(in.plan->sets, sets);
            QCOMPARE(in.plan->intervalSeconds, interval);
        }
    }

    // A whole set shot by the simulated camera from the runner's thread: ten pictures, each at
    // its slot's speed, in slot order, both passes.
    void setAgainstTheSimulatedCamera()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        DownloadTarget target{dir.path(), {}};  // pictures go there, not into the current directory

        SimulatedCamera::Options options;
        options.pixelScale = 0.05;
        options.shotLatency = std::chrono::milliseconds(0);
        options.exposureTimeScale = 0;
        SimulatedCamera sim(options);
        setActiveSdk(&sim);
        CameraRef camera = nullptr;
        QCOMPARE(sim.initialize(), err::Ok);
        QCOMPARE(findFirstCamera(camera), err::Ok);
        QCOMPARE(sim.setObjectEventHandler(camera, kObjectEventAll, &handleObjectEvent, &target), err::Ok);
        QCOMPARE(sim.openSession(camera), err::Ok);

        const QList<int> codes{0x88, 0x80, 0x78, 0x70, 0x6D};  // 1/1000, 1/500, 1/250, 1/125, 1/100
        CaptureRunner runner(camera, std::make_shared<FakeClock>());
        runner.setSlots(slotsFrom("11111", codes));
        QStringList lines;
        int passes = 0;
        bool done = false;
        QObject context;
        connect(&runner, &CaptureRunner::logLine, &context, [&](const QString& l) { lines << l; });
        connect(&runner, &CaptureRunner::passDone, &context, [&] { ++passes; });
        connect(&runner, &CaptureRunner::finished, &context, [&](bool completed) { done = completed; });
        QVERIFY(runner.startSet(1));
        QVERIFY(!runner.startSet(1));  // one run at a time
        QTRY_VERIFY(done);
        runner.wait();
        QVERIFY(sim.waitForPendingEvents(std::chrono::seconds(30)));
        QCOMPARE(passes, 2);
        QCOMPARE(lines.size(), 10);

        QStringList exposures;
        for (int n = 1; n <= 10; ++n)
            exposures << exifExposure(dir.filePath(QString("IMG_%1.JPG").arg(n, 4, 10, QChar('0'))));
        const QStringList set{"1/1000", "1/500", "1/250", "1/125", "1/100"};
        QCOMPARE(exposures, set + set);
        sim.terminate();
    }

    // With no camera at all, each ticked slot's line says so; nothing is called.
    void noCameraSaysSo()
    {
        RecordingSdk sdk;
        setActiveSdk(&sdk);
        CaptureRunner runner(nullptr, std::make_shared<FakeClock>());
        runner.setSlots(slotsFrom("10100", kCodes));
        QStringList lines;
        QList<int> tally;
        bool done = false;
        QObject context;
        connect(&runner, &CaptureRunner::logLine, &context, [&](const QString& l) { lines << l; });
        connect(&runner, &CaptureRunner::tally, &context, [&](int due, int taken) { tally = {due, taken}; });
        connect(&runner, &CaptureRunner::finished, &context, [&] { done = true; });
        QVERIFY(runner.startSet(1));
        QTRY_VERIFY(done);
        runner.wait();
        const QStringList set{"Picture -2 skipped: no camera is connected", "Base picture skipped: no camera is connected"};
        QCOMPARE(lines, set + set);
        QCOMPARE(tally, (QList<int>{4, 0}));
        QVERIFY(sdk.calls().empty());
    }

    // Through the panel's queue of camera calls, a run's refused speed is said with the camera's
    // own words, in the slot's one line, and its calls come after those asked before it.
    void runnerThroughTheCallQueue()
    {
        class RefusingSdk final : public RecordingSdk {
        public:
            SdkError setPropertyData(CameraRef camera, std::uint32_t property, std::int32_t param, std::uint32_t size,
                                     const void* data) override
            {
                RecordingSdk::setPropertyData(camera, property, param, size, data);
                sayAboutCall("shutter speed 1/40: the camera offers only 1, 1/10.");
                return err::ValueUnavailable;
            }
        } sdk;
        setActiveSdk(&sdk);
        auto restore = qScopeGuard([] { setActiveSdk(nullptr); });
        CameraCommands commands;
        QObject context;
        QStringList lines;
        connect(&sdk.events(), &CameraEvents::notice, &context, [&](const QString& l) { lines << l; });
        commands.post([] { return setIsoSpeed(RecordingSdk::kCamera0, 0x48); }, &context, [](const CallResult&) {});
        CaptureRunner runner(RecordingSdk::kCamera0, std::make_shared<FakeClock>(), &commands);
        runner.setSlots(slotsFrom("00100", {0, 0, 0x63, 0, 0}));
        bool done = false;
        connect(&runner, &CaptureRunner::logLine, &context, [&](const QString& l) { lines << l; });
        connect(&runner, &CaptureRunner::finished, &context, [&] { done = true; });
        QVERIFY(runner.startSet(0));
        QTRY_VERIFY(done);
        runner.wait();
        commands.drain();
        const QString skipped = "Base picture skipped: shutter speed 1/40 could not be set: the camera offers only 1, 1/10.";
        QCOMPARE(lines, (QStringList{skipped, skipped}));
        QCOMPARE(sdk.ops(), (QStringList{"setPropertyData", "setPropertyData", "setPropertyData"}));
        QCOMPARE(sdk.calls().front().args[0], std::uint64_t(prop::IsoSpeed));
    }
    // What the camera's own thread says about its own work (a download that met a refusal) while
    // a panel call runs is not that call's: each call carries only the words said about it.
    void wordsOfAnotherThreadAreNotTheCallsOwn()
    {
        class BusySdk final : public RecordingSdk {
        public:
            SdkError setPropertyData(CameraRef camera, std::uint32_t property, std::int32_t param, std::uint32_t size,
                                     const void* data) override
            {
                const SdkError result = RecordingSdk::setPropertyData(camera, property, param, size, data);
                std::thread([] { sayAboutCall("The camera is held by another program."); }).join();
                if (property != prop::IsoSpeed)
                    return result;
                sayAboutCall("ISO speed 1600: the camera offers only 100.");
                return err::ValueUnavailable;
            }
        } sdk;
        setActiveSdk(&sdk);
        auto restore = qScopeGuard([] { setActiveSdk(nullptr); });
        CameraCommands commands;
        const CallResult shutter = commands.run([] { return setShutterSpeed(RecordingSdk::kCamera0, 0x63); });
        QCOMPARE(shutter.result, err::Ok);
        QCOMPARE(shutter.detail, QString());
        const CallResult iso = commands.run([] { return setIsoSpeed(RecordingSdk::kCamera0, 0x68); });
        QCOMPARE(iso.result, err::ValueUnavailable);
        QCOMPARE(iso.detail, QString("ISO speed 1600: the camera offers only 100."));
        QCOMPARE(iso.lostReason, QString());
    }

    // Pictures the camera keeps only in memory whose download failed are offered again on the
    // retry's own clock, with pauses growing from 2 s, once the folder takes them; the failure
    // is said once, the recovery once, and the retries end when nothing is pending.
    void memoryPicturesAreSavedOnceTheyFit_data()
    {
        QTest::addColumn<QString>("cause");      // what the working folder says at first
        QTest::addColumn<int>("refusals");       // looks at the folder that still refuse
        QTest::addColumn<bool>("failsOnceMore"); // the first offer again fails all the same
        QTest::addColumn<int>("pictures");
        QTest::addColumn<QList<int>>("waits");
        QTest::addColumn<QString>("line");
        QTest::newRow("disk full, then room")
            << "full" << 3 << false << 1 << QList<int>{2, 4, 8, 16}
            << "IMG_0001.JPG, kept in the camera's memory since its download failed, is saved now.";
        QTest::newRow("read-only, then writable")
            << "read-only" << 2 << false << 1 << QList<int>{2, 4, 8}
            << "IMG_0001.JPG, kept in the camera's memory since its download failed, is saved now.";
        QTest::newRow("two pictures, one line")
            << "full" << 1 << false << 2 << QList<int>{2, 4}
            << "2 pictures kept in the camera's memory since their download failed are saved now: IMG_0001.JPG, "
               "IMG_0002.JPG.";
        QTest::newRow("room, but the write fails once more: said once")
            << "full" << 0 << true << 1 << QList<int>{2, 4}
            << "IMG_0001.JPG, kept in the camera's memory since its download failed, is saved now.";
        QTest::newRow("pauses stop growing at a minute")
            << "full" << 7 << false << 1 << QList<int>{2, 4, 8, 16, 32, 60, 60, 60}
            << "IMG_0001.JPG, kept in the camera's memory since its download failed, is saved now.";
    }
    void memoryPicturesAreSavedOnceTheyFit()
    {
        QFETCH(QString, cause);
        QFETCH(int, refusals);
        QFETCH(bool, failsOnceMore);
        QFETCH(int, pictures);
        QFETCH(QList<int>, waits);
        QFETCH(QString, line);
        QTemporaryDir dir;
        MemoryCamera camera;
        camera.target.folder = dir.path();
        setActiveSdk(&camera);
        const QByteArray content(5000, 'm');
        for (int i = 1; i <= pictures; ++i)
            camera.add(RecordingSdk::handle(0x7000 + i), QString("IMG_%1.JPG").arg(i, 4, 10, QChar('0')).toStdString(),
                       content);
        // The folder refuses the first shots' downloads and then `refusals` looks more.
        std::atomic<int> looks{0};
        const int refusing = pictures + refusals;
        if (cause == "full")
            camera.target.probe = {{}, [&] { return looks++ < refusing ? 1000LL : 1LL << 30; }};
        else
            camera.target.probe = {[&] { return looks++ < refusing ? EROFS : 0; }, {}};
        int creates = 0;
        camera.beforeCreate = [&](const char*) {
            ++creates;
            camera.streamTarget = failsOnceMore && creates == 1 ? "/dev/full" : "";
        };

        auto clock = std::make_shared<FakeClock>(&camera);
        QStringList said;
        std::mutex saidMutex;
        UnsavedRetry retry(
            camera, clock,
            [&](const QString& l) {
                std::lock_guard lock(saidMutex);
                said << l;
            },
            camera.target);
        QList<DownloadFailure> failures;
        // As the panel hands them on: each failure of a picture held in memory starts the retries.
        const auto connection = connect(&camera.events(), &CameraEvents::downloadFailed, this,
                                        [&](const DownloadFailure& f) {
                                            {
                                                std::lock_guard lock(saidMutex);
                                                failures << f;
                                            }
                                            if (f.copy == DownloadFailure::Copy::InCameraMemory)
                                                retry.downloadFailed(f.bytes);
                                        }, Qt::DirectConnection);
        camera.offer();  // the shots' own downloads
        QVERIFY(camera.waitForPendingEvents(std::chrono::seconds(20)));
        QVERIFY(retry.waitUntilResting(std::chrono::seconds(20)));
        disconnect(connection);
        setActiveSdk(nullptr);

        QList<int> waited;
        for (const QString& op : camera.ops())
            if (op.startsWith("wait "))
                waited << op.mid(5).toInt();
        QCOMPARE(waited, waits);
        // Each picture's failure was said once; an offer again that failed adds none.
        QCOMPARE(failures.size(), pictures + (failsOnceMore ? 1 : 0));
        for (int i = 0; i < pictures; ++i) {
            QVERIFY(!failures[i].again);
            QCOMPARE(failures[i].bytes, std::uint64_t(content.size()));
            QCOMPARE(int(failures[i].copy), int(DownloadFailure::Copy::InCameraMemory));
        }
        if (failsOnceMore)
            QVERIFY(failures.back().again);
        QCOMPARE(said, QStringList{line});
        QCOMPARE(camera.unsavedPictures().size(), std::size_t(0));
        for (int i = 1; i <= pictures; ++i)
            QCOMPARE(QFileInfo(dir.filePath(QString("IMG_%1.JPG").arg(i, 4, 10, QChar('0')))).size(),
                     qint64(content.size()));
        // Every download ran on the camera's thread, none on this (the window's) one.
        for (const std::thread::id id : camera.downloadThreads)
            QVERIFY(id != std::this_thread::get_id());
    }
};

QTEST_GUILESS_MAIN(TestCapture)
#include "tst_capture.moc"
