// The panoramic heads without a camera: the yaw of each ring position; the simulated head's
// time per position moved, the shorter way round, on the injected clock; where the simulated
// camera then looks; turns it cannot make; a stop before and during a turn; the head turned by
// hand; and which head the factory makes.

#include "fakes/RecordingHead.h"
#include "head/HeadFactory.h"
#include "head/ManualHead.h"
#include "head/SimulatedHead.h"
#include "fakes/FakeClock.h"

#include <QtTest>

using namespace quorbel;
using namespace std::chrono_literals;
using quorbel::test::FakeClock;
using quorbel::test::RecordingOptics;
using quorbel::test::RecordingSdk;

namespace {

// Waits notes by the fake clock, in order ("wait 1.5").
QStringList waits(const RecordingSdk& sdk)
{
    return sdk.ops();
}

// A clock on which every wait is cut half way by a stop, as when Stop is pressed during a turn.
class HalfwayClock final : public base::SequenceClock {
public:
    base::SteadyTime now() override { return now_; }
    bool waitUntil(base::SteadyTime deadline, base::StopSignal& stop) override
    {
        now_ += (deadline - now_) / 2;
        stop.request();
        return false;
    }

private:
    base::SteadyTime now_ = FakeClock::origin();
};

}  // namespace

class TestHead : public QObject {
    Q_OBJECT

private slots:
    void yawOfPosition_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("yaw");
        QTest::newRow("position 0 looks at the centre") << 0 << 12 << 0.0;
        QTest::newRow("position 1, to the left of position 0") << 1 << 12 << 330.0;
        QTest::newRow("a quarter turn to the left") << 3 << 12 << 270.0;
        QTest::newRow("the last of the ring, right of position 0") << 11 << 12 << 30.0;
        QTest::newRow("a ring that does not divide 360") << 1 << 7 << 360.0 - 360.0 / 7;
        QTest::newRow("no ring") << 5 << 0 << 0.0;
    }
    void yawOfPosition()
    {
        QFETCH(int, position);
        QFETCH(int, count);
        QFETCH(double, yaw);
        QCOMPARE(head::yawOfPosition(position, count), yaw);
    }

    void simulatedTurn_data()
    {
        QTest::addColumn<double>("fromYaw");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("msPerPosition");
        QTest::addColumn<QStringList>("waited");
        QTest::addColumn<double>("yaw");
        QTest::newRow("three positions to the left") << 0.0 << 3 << 12 << 500 << QStringList{"wait 1.5"} << 270.0;
        QTest::newRow("the shorter way, to the right across yaw 0") << 0.0 << 11 << 12 << 500
                                                                    << QStringList{"wait 0.5"} << 30.0;
        QTest::newRow("from the last position round to 0") << 30.0 << 0 << 12 << 500 << QStringList{"wait 0.5"}
                                                           << 0.0;
        QTest::newRow("half a turn") << 0.0 << 6 << 12 << 500 << QStringList{"wait 3"} << 180.0;
        QTest::newRow("already there: no wait") << 270.0 << 3 << 12 << 500 << QStringList{} << 270.0;
        QTest::newRow("half a position of a new ring") << 315.0 << 1 << 4 << 500 << QStringList{"wait 0.25"} << 270.0;
        QTest::newRow("0 ms a position: at once") << 0.0 << 6 << 12 << 0 << QStringList{} << 180.0;
        QTest::newRow("the most a position, to the left") << 0.0 << 1 << 12 << 60000 << QStringList{"wait 60"} << 330.0;
    }
    void simulatedTurn()
    {
        QFETCH(double, fromYaw);
        QFETCH(int, position);
        QFETCH(int, count);
        QFETCH(int, msPerPosition);
        QFETCH(QStringList, waited);
        QFETCH(double, yaw);
        RecordingOptics optics;
        optics.lookAt(fromYaw, 0);
        head::SimulatedHead simulated(optics, std::chrono::milliseconds(msPerPosition));
        QVERIFY(simulated.isMotorised());
        RecordingSdk notes;
        FakeClock clock(&notes);
        base::StopSignal stop;
        const head::Turn turn = simulated.turnTo(position, count, clock, stop);
        QCOMPARE(turn.outcome, head::Turn::Outcome::Reached);
        QCOMPARE(waits(notes), waited);
        QCOMPARE(optics.looks(), (QList<double>{fromYaw, yaw}));
        QCOMPARE(optics.direction().pitchDegrees, 0.0);
    }

    // Aimed at a yaw and a pitch, the simulated head turns both at once: the time follows the
    // longer of the two turns (500 ms for each 30 degrees here), and the camera looks from there.
    void simulatedAim_data()
    {
        QTest::addColumn<double>("fromYaw");
        QTest::addColumn<double>("fromPitch");
        QTest::addColumn<double>("yaw");
        QTest::addColumn<double>("pitch");
        QTest::addColumn<QStringList>("waited");
        QTest::addColumn<double>("lookYaw");
        QTest::newRow("up a row") << 0.0 << 0.0 << 0.0 << 45.0 << QStringList{"wait 0.75"} << 0.0;
        QTest::newRow("up to the zenith") << 0.0 << 0.0 << 0.0 << 90.0 << QStringList{"wait 1.5"} << 0.0;
        QTest::newRow("down to the nadir from the zenith") << 0.0 << 90.0 << 0.0 << -90.0 << QStringList{"wait 3"} << 0.0;
        QTest::newRow("yaw the longer turn") << 0.0 << 0.0 << 90.0 << 30.0 << QStringList{"wait 1.5"} << 90.0;
        QTest::newRow("the shorter way round, and down") << 10.0 << 45.0 << -60.0 << -30.0 << QStringList{"wait 1.25"}
                                                         << 300.0;
        QTest::newRow("already there: no wait") << 90.0 << 45.0 << 90.0 << 45.0 << QStringList{} << 90.0;
    }
    void simulatedAim()
    {
        QFETCH(double, fromYaw);
        QFETCH(double, fromPitch);
        QFETCH(double, yaw);
        QFETCH(double, pitch);
        QFETCH(QStringList, waited);
        QFETCH(double, lookYaw);
        RecordingOptics optics;
        optics.lookAt(fromYaw, fromPitch);
        head::SimulatedHead simulated(optics, 500ms);
        RecordingSdk notes;
        FakeClock clock(&notes);
        base::StopSignal stop;
        const head::Turn turn = simulated.turnToAim({yaw, pitch}, clock, stop);
        QCOMPARE(turn.outcome, head::Turn::Outcome::Reached);
        QCOMPARE(waits(notes), waited);
        QCOMPARE(optics.direction().yawDegrees, lookYaw);
        QCOMPARE(optics.direction().pitchDegrees, pitch);
        const auto measured = simulated.measuredAim();
        QVERIFY(measured.has_value());
        QCOMPARE(measured->yawDegrees, lookYaw);
        QCOMPARE(measured->pitchDegrees, pitch);
    }

    // Stopped half way, both axes stand half way; a pitch past the pole is refused.
    void simulatedAimStoppedOrRefused()
    {
        RecordingOptics optics;
        head::SimulatedHead simulated(optics, 500ms);
        HalfwayClock halfway;
        base::StopSignal stop;
        head::Turn turn = simulated.turnToAim({60.0, 90.0}, halfway, stop);
        QCOMPARE(turn.outcome, head::Turn::Outcome::Stopped);
        QCOMPARE(turn.reason, QString("it stands at yaw 30.0°, pitch 45.0°"));
        QCOMPARE(optics.direction().pitchDegrees, 45.0);
        stop.clear();
        RecordingSdk notes;
        FakeClock clock(&notes);
        turn = simulated.turnToAim({0.0, 120.0}, clock, stop);
        QCOMPARE(turn.outcome, head::Turn::Outcome::Failed);
        QVERIFY2(turn.reason.contains("pitch runs from -90° to 90°"), qPrintable(turn.reason));
        QVERIFY(notes.calls().empty());
        QCOMPARE(optics.direction().pitchDegrees, 45.0);
    }

    // A turn the head cannot make fails with a reason and leaves the camera where it was.
    void simulatedTurnThatCannotBeMade_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no ring") << 0 << 0
                                 << "the lens gives a ring of 0 pictures, so there is no position to turn to; enter a "
                                    "lens of 1 mm or more";
        QTest::newRow("a ring of a negative lens")
            << 0 << -3
            << "the lens gives a ring of -3 pictures, so there is no position to turn to; enter a lens of 1 mm or more";
        QTest::newRow("past the ring") << 12 << 12 << "position 13 is not on a ring of 12";
    }
    void simulatedTurnThatCannotBeMade()
    {
        QFETCH(int, position);
        QFETCH(int, count);
        QFETCH(QString, reason);
        RecordingOptics optics;
        head::SimulatedHead simulated(optics);
        RecordingSdk notes;
        FakeClock clock(&notes);
        base::StopSignal stop;
        const head::Turn turn = simulated.turnTo(position, count, clock, stop);
        QCOMPARE(turn.outcome, head::Turn::Outcome::Failed);
        QCOMPARE(turn.reason, reason);
        QVERIFY(notes.calls().empty());
        QVERIFY(optics.looks().isEmpty());
    }

    // A stop asked before a turn keeps the head still; one during a turn leaves the camera where
    // the head had got to, and the next turn starts from there.
    void simulatedTurnStopped()
    {
        RecordingOptics optics;
        head::SimulatedHead simulated(optics, 500ms);
        RecordingSdk notes;
        FakeClock clock(&notes);
        base::StopSignal stop;
        stop.request();
        head::Turn turn = simulated.turnTo(3, 12, clock, stop);
        QCOMPARE(turn.outcome, head::Turn::Outcome::Stopped);
        QCOMPARE(turn.reason, QString("it stands at yaw 0.0°"));
        QVERIFY(notes.calls().empty());
        QVERIFY(optics.looks().isEmpty());

        stop.clear();
        HalfwayClock halfway;
        turn = simulated.turnTo(3, 12, halfway, stop);
        QCOMPARE(turn.outcome, head::Turn::Outcome::Stopped);
        QCOMPARE(turn.reason, QString("it stands at yaw 315.0°"));
        QCOMPARE(optics.looks(), QList<double>{315.0});

        stop.clear();
        turn = simulated.turnTo(3, 12, clock, stop);
        QCOMPARE(turn.outcome, head::Turn::Outcome::Reached);
        QCOMPARE(waits(notes), QStringList{"wait 0.75"});
        QCOMPARE(optics.looks(), (QList<double>{315.0, 270.0}));

        // Stopped on its way across yaw 0, it stands on the far side of 0, not below it.
        stop.clear();
        optics.lookAt(330, 0);
        turn = simulated.turnTo(11, 12, halfway, stop);
        QCOMPARE(turn.outcome, head::Turn::Outcome::Stopped);
        QCOMPARE(optics.direction().yawDegrees, 0.0);
        stop.clear();
        optics.lookAt(0, 0);
        turn = simulated.turnTo(2, 12, halfway, stop);
        QCOMPARE(optics.direction().yawDegrees, 330.0);
    }

    // Turned by hand, the head never moves by itself: a turn is at once and waits for nothing.
    void manualHeadNeverMoves()
    {
        head::ManualHead manual;
        QVERIFY(!manual.isMotorised());
        RecordingSdk notes;
        FakeClock clock(&notes);
        base::StopSignal stop;
        QCOMPARE(manual.turnTo(5, 12, clock, stop).outcome, head::Turn::Outcome::Reached);
        QVERIFY(notes.calls().empty());
    }

    // The simulated camera stands on the simulated head; a real camera on one turned by hand.
    void factoryChoosesTheHead()
    {
        RecordingOptics optics;
        head::HeadOptions options;
        options.simulatedOptics = &optics;
        options.simPerPosition = 250ms;
        const auto simulated = head::createHead(options);
        QVERIFY(simulated->isMotorised());
        QCOMPARE(dynamic_cast<head::SimulatedHead&>(*simulated).perPosition(), 250ms);
        const auto manual = head::createHead(head::HeadOptions{});
        QVERIFY(!manual->isMotorised());
    }
};

QTEST_GUILESS_MAIN(TestHead)
#include "tst_head.moc"
