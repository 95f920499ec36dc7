/*
 * Runs a turn from request to settled head, leaving the protocol's own steps to greet, move and
 * takeFrame. turnTo becomes an aim at pitch 0; turnToAim connects if the line is closed, calls
 * move, then waits for the head to settle. Derived classes talk through ask, which sends, retries
 * and collects the answer, and failure puts a bad answer into words. An open line means the
 * greeting succeeded. Only the measured aim is guarded by the mutex, so the line belongs to the
 * thread that turns the head.
 */
#include "head/SerialHead.h"

#include <algorithm>
#include <cmath>

namespace quorbel::head {

// line_ is built from choice_, so choice_ must stay declared before it in the class.
SerialHead::SerialHead(HeadChoice choice) : choice_(std::move(choice)), line_(choice_.port, choice_.effectiveBaud()) {}

SerialHead::~SerialHead() = default;

QString SerialHead::onPort(const QString& what) const
{
    return QStringLiteral("the head on %1 %2").arg(choice_.port, what);
}

Turn SerialHead::connectLine()
{
    const QString problem = line_.open();
    if (!problem.isEmpty())
        return Turn::failed(QStringLiteral("the head on %1 cannot be reached: %2").arg(choice_.port, problem));
    Turn greeted = greet();
    // Left open, the line would pass for a greeted one at the next turn, and move would run on a
    // head that was never readied.
    if (greeted.outcome != Turn::Outcome::Reached)
        line_.close();
    return greeted;
}

Turn SerialHead::turnTo(int position, int imageCount, base::SequenceClock& clock, base::StopSignal& stop)
{
    // Checked before the position, so that a ring of no pictures gets its own reason and never
    // reaches yawOfPosition.
    if (imageCount <= 0)
        return Turn::failed(QStringLiteral("the lens gives a ring of %1 pictures, so there is no position to turn to; "
                                           "enter a lens of 1 mm or more")
                                .arg(imageCount));
    // The message counts from 1: index 8 on a ring of 8 is reported as position 9.
    if (position < 0 || position >= imageCount)
        return Turn::failed(QStringLiteral("position %1 is not on a ring of %2").arg(position + 1).arg(imageCount));
    return turnToAim({yawOfPosition(position, imageCount), 0.0}, clock, stop);
}

Turn SerialHead::turnToAim(Aim aim, base::SequenceClock& clock, base::StopSignal& stop)
{
    // A stop asked for beforehand ends the turn before the port is even opened.
    if (stop.requested())
        return Turn::stopped(QStringLiteral("it was not moved"));
    if (!line_.isOpen()) {
        const Turn connected = connectLine();
        if (connected.outcome != Turn::Outcome::Reached)
            return connected;
    }
    // Cleared for each turn, as move only ever sets it; a value left from the last turn would make
    // a head that stood still wait.
    turned_ = false;
    const Turn moved = move(aim, clock, stop);
    if (moved.outcome == Turn::Outcome::Failed) {
        // The next turn starts afresh, reconnecting.
        line_.close();
        return moved;
    }
    // A head that did not turn (it stood there already: the first position) has nothing to settle.
    if (moved.outcome != Turn::Outcome::Reached || !turned_)
        return moved;
    // Clamped here as well, since a choice need not come from rememberedHead. The seconds are
    // rounded to the nearest tick of the clock's duration.
    const auto settle = std::chrono::round<base::SteadyTime::duration>(
        std::chrono::duration<double>(std::clamp(choice_.settleSeconds, 0.0, kMaxSettleSeconds)));
    // A delay of 0 skips the wait. A wait that is cut short gives Stopped, though the head has
    // reached its aim.
    if (settle > base::SteadyTime::duration::zero() && !clock.waitUntil(clock.now() + settle, stop))
        return Turn::stopped(QStringLiteral("it stands where it was sent, still settling"));
    return Turn::reached();
}

std::optional<Aim> SerialHead::measuredAim() const
{
    // Lets another thread read a whole aim while the turning thread writes one; the caller gets a
    // copy.
    std::lock_guard lock(mutex_);
    return measured_;
}

void SerialHead::setMeasured(std::optional<Aim> aim)
{
    std::lock_guard lock(mutex_);
    measured_ = aim;
}

void SerialHead::release() { line_.close(); }

SerialHead::Answer SerialHead::ask(const QByteArray& command, std::chrono::milliseconds longer)
{
    Answer answer;
    // At least one attempt is made, even with `tries` at 0 or below.
    const int tries = std::max(choice_.tries, 1);
    for (int attempt = 0; attempt < tries; ++attempt) {
        // Each attempt starts empty, so lines gathered before a time-out do not mix with the next
        // reply.
        answer = Answer{};
        // Must come before sending: a late reply to the previous attempt would otherwise be taken
        // for the answer to this one.
        line_.discardInput();
        // A lost line ends the asking at once; only silence is worth another attempt.
        if (!line_.send(command + terminator())) {
            answer.kind = Answer::Kind::Lost;
            return answer;
        }
        // The full wait is passed to each read, so a skipped echo does not use up the time for the
        // real reply. With 3 tries of 1000 ms, a head that sends nothing is given up after about 3
        // seconds.
        const auto wait = choice_.replyTimeout + longer;
        while (true) {
            QByteArray frame;
            const SerialLine::Read read = line_.readFrame(terminator(), wait, frame);
            if (read == SerialLine::Read::Lost) {
                answer.kind = Answer::Kind::Lost;
                return answer;
            }
            if (read == SerialLine::Read::TimedOut) {
                answer.kind = Answer::Kind::Silent;
                break;
            }
            // A refusal is a whole answer too, so a command the head turned down is not sent
            // again.
            if (takeFrame(command, frame, answer))
                return answer;
        }
    }
    // Reached only when the last attempt timed out, so the kind is Silent.
    return answer;
}

Turn SerialHead::failure(const QByteArray& command, const Answer& answer) const
{
    const QString sent = QString::fromLatin1(command);
    switch (answer.kind) {
    case Answer::Kind::Good: return Turn::reached();
    case Answer::Kind::Silent:
        return Turn::failed(
            onPort(QStringLiteral("does not answer (no reply to %1 within %2)").arg(sent, secondsText(choice_.replyTimeout))));
    case Answer::Kind::Refused:
        return Turn::failed(onPort(QStringLiteral("refused %1 (it answered %2)").arg(sent, refusalText(answer.data))));
    case Answer::Kind::Lost:
        return Turn::failed(onPort(QStringLiteral("went away while sending %1: check that its cable or adapter is "
                                                  "still plugged in")
                                       .arg(sent)));
    }
    return Turn::reached();
}

Turn SerialHead::judge(Aim target, Aim reached) const
{
    // Yaw is compared round the circle: 359.9 against 0 is 0.1 off and passes. Pitch does not
    // wrap, so its plain difference is enough. Exactly 0.2 still passes.
    const double yawOff = std::abs(shortestTurn(target.yawDegrees, reached.yawDegrees));
    const double pitchOff = std::abs(target.pitchDegrees - reached.pitchDegrees);
    if (yawOff <= kAimTolerance && pitchOff <= kAimTolerance)
        return Turn::reached();
    return Turn::failed(onPort(QStringLiteral("stopped short of where it was sent (yaw %1°, pitch %2° asked; "
                                              "yaw %3°, pitch %4° reached)")
                                   .arg(target.yawDegrees, 0, 'f', 1)
                                   .arg(target.pitchDegrees, 0, 'f', 1)
                                   .arg(reached.yawDegrees, 0, 'f', 1)
                                   .arg(reached.pitchDegrees, 0, 'f', 1)));
}

}  // namespace quorbel::head
