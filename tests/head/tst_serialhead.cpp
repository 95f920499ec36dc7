// The serial heads through quorbel-headsim, the head on a pseudo-terminal: for each protocol a
// table of exchanges (greeting, goto, the shorter way, pitch, a half-duplex cable's echo, error
// replies, silence, a stall, the line dropped, a port that cannot be opened), each ending in the
// turn's outcome, its exact reason and where the head says it stands; the settle delay on the
// injected clock; a stop during a move; a new run reconnecting. Reply time-outs are short here.

#include "HeadSimProcess.h"
#include "head/GcodeHead.h"
#include "head/HeadChoice.h"
#include "head/HeadFactory.h"
#include "head/MerlinHead.h"

#include <QtTest>

using namespace quorbel;
using namespace std::chrono_literals;
using quorbel::test::HeadSimProcess;

namespace {

// Waits return at once; each is noted, in seconds. With `stopAt`, that wait is cut by a stop.
class NotingClock final : public base::SequenceClock {
public:
    // Index of the wait to cut, counted from 0 over the life of this clock. The default of -1
    // matches no wait, because the list's size is not negative.
    int stopAt = -1;
    QList<double> waits;

    base::SteadyTime now() override { return now_; }
    // The deadline is noted even when the wait is cut, so `waits` also holds the wait that was
    // stopped. A stopped wait returns false and leaves the time where it was.
    bool waitUntil(base::SteadyTime deadline, base::StopSignal& stop) override
    {
        // Compared before the wait is appended, so the size is this wait's own index: with
        // `stopAt` 0 the first wait raises the stop and then sees it itself below.
        if (waits.size() == stopAt)
            stop.request();
        waits << std::chrono::duration<double>(deadline - now_).count();
        if (stop.requested())
            return false;
        // A deadline already past must not turn the clock back; such a wait is noted as zero or
        // negative and still succeeds.
        now_ = std::max(now_, deadline);
        return true;
    }

private:
    base::SteadyTime now_ = base::SteadyTime{} + 1h;
};

// The settle delay and the axis letters keep their defaults, and the tests lean on both:
// runExchange looks for a settle wait of 0.5 s, and a G-code row expects yaw on A and pitch on C.
head::HeadChoice choiceFor(head::Protocol protocol, const QString& port)
{
    head::HeadChoice choice;
    choice.protocol = protocol;
    choice.port = port;
    // The expected reasons quote this value as "0.15 s", so changing it means changing those texts
    // too.
    choice.replyTimeout = 150ms;  // short, yet long enough for a loaded machine
    choice.pollInterval = 10ms;
    // The G-code head sends its feed per minute: 3000 × 60 gives the F180000 in the row where the
    // line is dropped.
    choice.degreesPerSecond = 3000;
    return choice;
}

using Outcome = head::Turn::Outcome;

}  // namespace

// The outcome is a column of the test tables, and Qt Test stores columns through the meta-type
// system. The macro specialises a Qt template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(head::Turn::Outcome)

class TestSerialHead : public QObject {
    Q_OBJECT

private:
    // Kept out of the slots so that Qt Test does not run it as a test. The data functions call it
    // before adding rows, and each row must give its values in this order, with matching types.
    void exchangeTable()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<double>("yaw");
        QTest::addColumn<double>("pitch");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("reason");  // %1: the port
        QTest::addColumn<double>("measuredYaw");
        QTest::addColumn<double>("measuredPitch");
    }

    // Plays one table row from a fresh simulator to release. QFETCH reads the row now running, so
    // this works only when called from a test whose data function used exchangeTable. `extra`
    // selects the protocol the simulator speaks and must agree with `protocol`.
    void runExchange(head::Protocol protocol, const QStringList& extra)
    {
        QFETCH(QStringList, simArguments);
        QFETCH(double, yaw);
        QFETCH(double, pitch);
        QFETCH(Outcome, outcome);
        QFETCH(QString, reason);
        QFETCH(double, measuredYaw);
        QFETCH(double, measuredPitch);

        // "--no-such-port" is the test's own: the head is sought where no port is.
        const bool noPort = simArguments.removeAll("--no-such-port") > 0;
        // The simulator starts even for the row without a port. The test's own flag has been taken
        // out of the list by now, so it is not passed on to the program.
        HeadSimProcess sim(extra + simArguments);
        QVERIFY2(!sim.path().isEmpty(), "quorbel-headsim did not start");
        const QString port = noPort ? QStringLiteral("/nonexistent/ttyUSB9") : sim.path();
        std::shared_ptr<head::PanoramicHead> h = head::createSerialHead(choiceFor(protocol, port));
        QVERIFY(h);
        // A new clock for each row, so the waits looked at below belong to this turn alone.
        NotingClock clock;
        base::StopSignal stop;
        const head::Turn turn = h->turnToAim({yaw, pitch}, clock, stop);
        // arg() fills in each %1, and the missing-port reason has two. Reasons without a marker
        // bypass it, since Qt warns when there is nothing to replace. Comparing the reason before
        // the outcome makes a mismatch show the head's own words.
        QCOMPARE(turn.reason, reason.contains("%1") ? reason.arg(port) : reason);
        QCOMPARE(turn.outcome, outcome);
        // Only turns that arrive have their aim compared; the 0.0 and 0.0 that end the failing
        // rows merely fill the columns.
        if (outcome == Outcome::Reached) {
            QVERIFY(h->measuredAim());
            QVERIFY2(std::abs(h->measuredAim()->yawDegrees - measuredYaw) < 0.01,
                     qPrintable(QString::number(h->measuredAim()->yawDegrees)));
            QVERIFY(std::abs(h->measuredAim()->pitchDegrees - measuredPitch) < 0.01);
            // The settle delay follows the move, on the sequence's clock; a head that stood there
            // already did not move and has nothing to settle.
            if (yaw == 0 && pitch == 0)
                QVERIFY(!clock.waits.contains(0.5));
            else
                QCOMPARE(clock.waits.last(), 0.5);
        }
        h->release();
    }

private slots:
    // Numbers travel as six hex digits with the lowest byte first: 0x0E62D3 splits into 0E, 62 and
    // D3 and is sent as D3620E.
    void merlinNumbers()
    {
        QCOMPARE(head::merlinNumber(0x0E62D3), QByteArray("D3620E"));
        QCOMPARE(head::merlinNumber(0x800000), QByteArray("000080"));
        QCOMPARE(head::readMerlinNumber("D3620E"), std::optional<long>(0x0E62D3));
        // Too few digits, or a character that is not hex, yields no number rather than a partial
        // one.
        QCOMPARE(head::readMerlinNumber("D362"), std::nullopt);
        QCOMPARE(head::readMerlinNumber("XX620E"), std::nullopt);
        // Counts are centred on 0x800000, which stands for 0 degrees, so negative angles stay
        // positive on the wire.
        QCOMPARE(head::merlinDegrees(0x800000, 0xE62D3), 0.0);
        // The second argument is the counts in a full turn. 0xE62D3 is 942803, a quarter is
        // 235700.75, and rounding puts 90 degrees 235701 counts above the centre and -90 the same
        // distance below it.
        QCOMPARE(head::merlinCount(90.0, 0xE62D3), 0x800000L + std::lround(0xE62D3 / 4.0));
        QCOMPARE(head::merlinCount(-90.0, 0xE62D3), 0x800000L - std::lround(0xE62D3 / 4.0));
    }

    void choiceText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("back");
        QTest::addColumn<int>("baud");
        // `back` is the text written again from the parsed choice. A speed that was not given is
        // not written, although effectiveBaud() still supplies the protocol's own.
        QTest::newRow("merlin") << "merlin:/dev/ttyUSB0" << true << "merlin:/dev/ttyUSB0" << 9600;
        QTest::newRow("gcode at its own speed") << "gcode:/dev/ttyACM0" << true << "gcode:/dev/ttyACM0" << 115200;
        QTest::newRow("gcode with a baud rate") << "gcode:/dev/ttyACM0@250000" << true << "gcode:/dev/ttyACM0@250000"
                                                << 250000;
        // For refused texts the last two columns are not compared, as there is no choice to read
        // them from.
        QTest::newRow("no port") << "merlin:" << false << "" << 0;
        QTest::newRow("no protocol") << "/dev/ttyUSB0" << false << "" << 0;
        QTest::newRow("a bad baud rate") << "gcode:/dev/ttyACM0@fast" << false << "" << 0;
    }
    void choiceText()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, back);
        QFETCH(int, baud);
        QString error;
        const std::optional<head::HeadChoice> choice = head::parseHeadChoice(text, error);
        QCOMPARE(choice.has_value(), valid);
        // A message is expected exactly when the text is refused; an accepted one must leave
        // `error` empty.
        QCOMPARE(error.isEmpty(), valid);
        if (choice) {
            QCOMPARE(head::headChoiceText(*choice), back);
            QCOMPARE(choice->effectiveBaud(), baud);
        }
    }

    void merlin_data()
    {
        exchangeTable();
        const QStringList fast{"--speed", "3000"};
        QTest::newRow("greeting and goto") << fast << 90.0 << 0.0 << Outcome::Reached << "" << 90.0 << 0.0;
        QTest::newRow("there already: no settle") << fast << 0.0 << 0.0 << Outcome::Reached << "" << 0.0 << 0.0;
        // From 0, yaw 330 is 30 degrees backwards. The head must still report 330, as -30 would
        // miss the 0.01 degree tolerance.
        QTest::newRow("the shorter way round") << fast << 330.0 << 0.0 << Outcome::Reached << "" << 330.0 << 0.0;
        QTest::newRow("yaw and pitch") << fast << 45.0 << -30.0 << Outcome::Reached << "" << 45.0 << -30.0;
        QTest::newRow("a half-duplex cable's echo") << fast + QStringList{"--echo"} << 120.0 << 10.0 << Outcome::Reached
                                                    << "" << 120.0 << 10.0;
        // The number after the colon picks the command that the fault strikes, counted from 1;
        // here it falls on :F1.
        QTest::newRow("an error reply while greeting")
            << QStringList{"--fail", "error:2"} << 90.0 << 0.0 << Outcome::Failed
            << "the head on %1 refused :F1 (it answered !1)" << 0.0 << 0.0;
        QTest::newRow("no reply at all") << QStringList{"--fail", "noreply"} << 90.0 << 0.0 << Outcome::Failed
                                         << "the head on %1 does not answer (no reply to :L1 within 0.15 s)" << 0.0
                                         << 0.0;
        // Greeting 8, positions 2, goto 4: the 15th command is the first status of the move.
        QTest::newRow("silent during the move") << fast + QStringList{"--fail", "noreply:15"} << 90.0 << 0.0
                                                << Outcome::Failed
                                                << "the head on %1 does not answer (no reply to :f1 within 0.15 s)"
                                                << 0.0 << 0.0;
        // By the count above, 8 + 2 + 4, command 14 is the last of the goto. The simulated head
        // gives out halfway, at 45 of 90 degrees. A command added to the greeting or the goto
        // shifts the numbers in these rows.
        QTest::newRow("a stall") << fast + QStringList{"--fail", "stall:14"} << 90.0 << 0.0 << Outcome::Failed
                                 << "the head on %1 stopped short of where it was sent (yaw 90.0°, pitch 0.0° asked; "
                                    "yaw 45.0°, pitch 0.0° reached)"
                                 << 0.0 << 0.0;
        QTest::newRow("the line dropped mid-move")
            << fast + QStringList{"--fail", "drop:16"} << 90.0 << 0.0 << Outcome::Failed
            << "the head on %1 went away while sending :j1: check that its cable or adapter is still plugged in" << 0.0
            << 0.0;
        QTest::newRow("a port that is not there")
            << QStringList{"--no-such-port"} << 90.0 << 0.0 << Outcome::Failed
            << "the head on %1 cannot be reached: there is no serial port %1: check that the head's cable or adapter "
               "is plugged in, and choose its port in the Head dialog"
            << 0.0 << 0.0;
    }
    void merlin() { runExchange(head::Protocol::Merlin, {}); }

    void gcode_data()
    {
        exchangeTable();
        const QStringList fast{"--speed", "3000"};
        QTest::newRow("greeting and goto") << fast << 90.0 << 0.0 << Outcome::Reached << "" << 90.0 << 0.0;
        QTest::newRow("there already: no settle") << fast << 0.0 << 0.0 << Outcome::Reached << "" << 0.0 << 0.0;
        QTest::newRow("the shorter way round") << fast << 300.0 << 0.0 << Outcome::Reached << "" << 300.0 << 0.0;
        QTest::newRow("yaw and pitch") << fast << 45.0 << 60.0 << Outcome::Reached << "" << 45.0 << 60.0;
        QTest::newRow("a half-duplex cable's echo") << fast + QStringList{"--echo"} << 120.0 << -10.0
                                                    << Outcome::Reached << "" << 120.0 << -10.0;
        // Without a number the fault already strikes the first command, G90.
        QTest::newRow("an error reply") << QStringList{"--fail", "error"} << 90.0 << 0.0 << Outcome::Failed
                                        << "the head on %1 refused G90 (it answered error:9)" << 0.0 << 0.0;
        QTest::newRow("no reply at all") << QStringList{"--fail", "noreply"} << 90.0 << 0.0 << Outcome::Failed
                                         << "the head on %1 does not answer (no reply to G90 within 0.15 s)" << 0.0
                                         << 0.0;
        // The third command is the G1 that carries both axes, so both stop halfway: 45 of 90
        // degrees and 10 of 20.
        QTest::newRow("a stall") << fast + QStringList{"--fail", "stall:3"} << 90.0 << 20.0 << Outcome::Failed
                                 << "the head on %1 stopped short of where it was sent (yaw 90.0°, pitch 20.0° asked; "
                                    "yaw 45.0°, pitch 10.0° reached)"
                                 << 0.0 << 0.0;
        QTest::newRow("the line dropped") << fast + QStringList{"--fail", "drop:3"} << 90.0 << 0.0 << Outcome::Failed
                                          << "the head on %1 went away while sending G1 A90.000 C0.000 F180000: check "
                                             "that its cable or adapter is still plugged in"
                                          << 0.0 << 0.0;
    }
    void gcode() { runExchange(head::Protocol::Gcode, {QStringLiteral("--gcode")}); }

    // With the settle delay at 0 no wait follows the move; a stop during the move leaves the
    // head where it got to and says where.
    void settleAndStop()
    {
        // Slow on purpose: the waits return at once but the simulator moves in real time, and 90
        // degrees at 30 a second take about 3 s, so the stop finds the head still under way.
        HeadSimProcess sim({"--speed", "30"});
        head::HeadChoice choice = choiceFor(head::Protocol::Merlin, sim.path());
        choice.settleSeconds = 0;
        head::MerlinHead h(choice);
        NotingClock clock;
        base::StopSignal stop;
        QCOMPARE(h.turnToAim({0.5, 0}, clock, stop).outcome, Outcome::Reached);
        QVERIFY(!clock.waits.contains(0.5));

        // A second clock starts with no waits noted, so index 0 is the first wait of the second
        // turn, whatever the first turn waited for.
        NotingClock stopping;
        stopping.stopAt = 0;
        const head::Turn turn = h.turnToAim({90, 0}, stopping, stop);
        QCOMPARE(turn.outcome, Outcome::Stopped);
        // Only the opening is compared, because the angle that follows depends on how far the head
        // got in real time.
        QVERIFY2(turn.reason.startsWith("stopped on its way; it stands at yaw "), qPrintable(turn.reason));
        QVERIFY(h.measuredAim());
        QVERIFY(h.measuredAim()->yawDegrees < 90);
        h.release();
    }

    // Each run closes the line at its end; the next turn opens it again and greets the head.
    void nextRunReconnects()
    {
        HeadSimProcess sim({"--gcode", "--speed", "3000"});
        std::shared_ptr<head::PanoramicHead> h = head::createSerialHead(choiceFor(head::Protocol::Gcode, sim.path()));
        NotingClock clock;
        base::StopSignal stop;
        QCOMPARE(h->turnToAim({30, 0}, clock, stop).outcome, Outcome::Reached);
        h->release();
        // The same head object is used again after release(), with the simulator still running on
        // the same port.
        QCOMPARE(h->turnToAim({60, 0}, clock, stop).outcome, Outcome::Reached);
        QVERIFY(std::abs(h->measuredAim()->yawDegrees - 60) < 0.01);
        h->release();
    }

    // A ring position is an aim at the horizon.
    void ringPosition()
    {
        HeadSimProcess sim({"--speed", "3000"});
        head::MerlinHead h(choiceFor(head::Protocol::Merlin, sim.path()));
        NotingClock clock;
        base::StopSignal stop;
        QCOMPARE(h.turnTo(3, 12, clock, stop).outcome, Outcome::Reached);
        QVERIFY(std::abs(h.measuredAim()->yawDegrees - head::yawOfPosition(3, 12)) < 0.01);
        // Positions count from 0, so a ring of 12 ends at 11 and asking for 12 fails the turn.
        QCOMPARE(h.turnTo(12, 12, clock, stop).outcome, Outcome::Failed);
        h.release();
    }
};

// No widgets are used, so a core application is enough and no display is needed.
QTEST_GUILESS_MAIN(TestSerialHead)
#include "tst_serialhead.moc"
