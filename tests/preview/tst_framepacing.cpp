// When the preview draws: at most once per display refresh, on a steady rhythm that timer
// lateness does not slow, at once after a pause; and the nanosecond timer that wakes it.

#include "preview/FramePacer.h"
#include "preview/FrameTimer.h"

#include <QtTest>

#include <algorithm>
#include <cstdint>

using namespace quorbel;

namespace {

constexpr std::int64_t ms = 1'000'000;
// The simulated clock's tick: a frame is drawn at the first tick at or after its time.
constexpr std::int64_t tick = 10'000;

struct Run {
    int frames = 0;
    std::int64_t shortestGap = -1;
};

// A drag: a change every millisecond for `seconds`, each frame drawn when the pacer allows it
// plus a wake-up lateness that cycles through 0, lateness / 2 and lateness.
Run drag(double hertz, std::int64_t lateness, int seconds = 1)
{
    FramePacer pacer;
    pacer.setRefreshRate(hertz);
    Run run;
    std::int64_t previous = -1;
    std::int64_t due = -1;   // the frame asked for, not drawn yet
    const std::int64_t end = seconds * 1000 * ms;
    for (std::int64_t now = 0; now < end; now += tick) {
        if (due >= 0 && now >= due) {
            pacer.frameDrawn(now);
            if (previous >= 0 && (run.shortestGap < 0 || now - previous < run.shortestGap))
                run.shortestGap = now - previous;
            previous = now;
            ++run.frames;
            due = -1;
        }
        if (due < 0 && now % ms == 0)
            due = pacer.nextFrameAt(now) + (lateness / 2) * (run.frames % 3);
    }
    return run;
}

}  // namespace

class TestFramePacing : public QObject {
    Q_OBJECT

private slots:
    // Frames a second while the view keeps changing, for a display rate and a timer that wakes
    // late by up to the given time.
    void followsTheRefreshRate_data()
    {
        QTest::addColumn<double>("hertz");
        QTest::addColumn<qint64>("lateness");
        QTest::addColumn<int>("frames");
        QTest::newRow("60 Hz, on time") << 60.0 << qint64(0) << 60;
        QTest::newRow("60 Hz, up to 1.5 ms late") << 60.0 << qint64(3 * ms / 2) << 60;
        QTest::newRow("59.94 Hz") << 59.94 << qint64(0) << 60;
        QTest::newRow("144 Hz, up to 0.8 ms late") << 144.0 << qint64(4 * ms / 5) << 144;
        QTest::newRow("30 Hz") << 30.0 << qint64(ms) << 30;
        // Late by less than half a refresh, a frame keeps its turn; later, it starts a new
        // rhythm, and the next keeps its distance instead of catching up.
        QTest::newRow("60 Hz, up to 8 ms late") << 60.0 << qint64(8 * ms) << 60;
        QTest::newRow("60 Hz, up to 12 ms late") << 60.0 << qint64(12 * ms) << 49;
    }
    void followsTheRefreshRate()
    {
        QFETCH(double, hertz);
        QFETCH(qint64, lateness);
        QFETCH(int, frames);
        const Run run = drag(hertz, lateness);
        QVERIFY2(qAbs(run.frames - frames) <= 1, qPrintable(QString::number(run.frames)));
        // Never two frames in one refresh, lateness aside.
        const std::int64_t interval = std::llround(1e9 / hertz);
        QVERIFY2(run.shortestGap >= interval - lateness - tick, qPrintable(QString::number(run.shortestGap)));
    }

    void drawsAtOnceAfterAPause()
    {
        FramePacer pacer;
        QCOMPARE(pacer.nextFrameAt(5 * ms), 5 * ms);   // the first frame
        pacer.frameDrawn(5 * ms);
        // The next change waits for the next refresh, to the nanosecond.
        QCOMPARE(pacer.nextFrameAt(6 * ms), 5 * ms + 16'666'667);
        pacer.frameDrawn(5 * ms + 16'666'667);
        // After a pause, at once; the rhythm starts again from that frame rather than leaving a
        // short gap to the old one.
        QCOMPARE(pacer.nextFrameAt(100 * ms + 300'000), 100 * ms + 300'000);
        pacer.frameDrawn(100 * ms + 300'000);
        QCOMPARE(pacer.nextFrameAt(101 * ms), 100 * ms + 300'000 + 16'666'667);
        // A frame drawn before its turn (the window was uncovered) starts a new rhythm too.
        pacer.frameDrawn(105 * ms);
        QCOMPARE(pacer.nextFrameAt(106 * ms), 105 * ms + 16'666'667);
    }

    void ignoresRatesThatAreNoRates_data()
    {
        QTest::addColumn<double>("hertz");
        QTest::newRow("0") << 0.0;
        QTest::newRow("negative") << -60.0;
        QTest::newRow("not a number") << qQNaN();
        QTest::newRow("infinite") << qInf();
    }
    void ignoresRatesThatAreNoRates()
    {
        QFETCH(double, hertz);
        FramePacer pacer;
        pacer.setRefreshRate(75);
        pacer.setRefreshRate(hertz);
        QCOMPARE(pacer.interval(), std::int64_t(13'333'333));
    }

    void timerFiresOnceAtTheTimeGiven()
    {
        FrameTimer timer;
        int fired = 0;
        std::int64_t firedAt = 0;
        connect(&timer, &FrameTimer::timeout, this, [&] {
            ++fired;
            firedAt = FrameTimer::now();
        });
        // A time already passed fires as soon as the loop runs.
        timer.startAt(FrameTimer::now() - ms);
        QVERIFY(timer.isActive());
        QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 1000);
        QVERIFY(!timer.isActive());

        // A new start replaces the one pending, and fires no sooner than asked.
        const std::int64_t first = FrameTimer::now() + 3 * ms;
        timer.startAt(first);
        const std::int64_t second = FrameTimer::now() + 7 * ms + 500'000;
        timer.startAt(second);
        QTRY_COMPARE_WITH_TIMEOUT(fired, 2, 1000);
        QVERIFY(firedAt >= second);
        QTest::qWait(20);
        QCOMPARE(fired, 2);

        timer.startAt(FrameTimer::now() + ms);
        timer.stop();
        QTest::qWait(20);
        QCOMPARE(fired, 2);
    }
};

QTEST_GUILESS_MAIN(TestFramePacing)
#include "tst_framepacing.moc"
