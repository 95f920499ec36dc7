/*
 * Drives a pan and tilt head by G-code text over the serial link that the base class runs. Each
 * command goes through ask, and takeFrame sorts the lines that come back until one closes the
 * answer. A move reads the position, sends one absolute G1, then reads the position again, so the
 * result is judged on what the head reports and not on what it was told. The greeting has to come
 * first, because those G1 goals only make sense in absolute mode.
 */
#include "head/GcodeHead.h"

#include <QRegularExpression>

#include <cmath>

namespace quorbel::head {

std::optional<double> gcodeAxis(const QByteArray& line, QChar letter)
{
    // The letter must open the line or follow white space, and the first match wins: "A:12.50
    // C:-3.00 A:800" gives 12.5 for A. A number with a plus sign or no leading digit does not
    // match.
    const QRegularExpression axis(QStringLiteral("(?:^|\\s)%1:\\s*(-?[0-9]+(?:\\.[0-9]*)?)")
                                      .arg(QRegularExpression::escape(QString(letter))));
    const QRegularExpressionMatch match = axis.match(QString::fromLatin1(line));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble();
}

// True ends the wait for this command; false asks for more frames. Lines that are neither echo, ok
// nor error are gathered in answer.lines, where the position is later looked for. Text after "ok "
// is not kept.
bool GcodeHead::takeFrame(const QByteArray& sent, const QByteArray& frame, Answer& answer)
{
    const QByteArray line = frame.trimmed();
    // The half-duplex cable's echo is not the answer.
    if (line == sent || line.isEmpty())
        return false;
    if (line == "ok" || line.startsWith("ok ")) {
        answer.kind = Answer::Kind::Good;
        return true;
    }
    if (line.startsWith("error")) {
        answer.kind = Answer::Kind::Refused;
        answer.data = line;
        return true;
    }
    answer.lines << line;
    return false;
}

Turn GcodeHead::greet()
{
    const QByteArray absolute = "G90";
    const Answer answer = ask(absolute);
    return answer.good() ? Turn::reached() : failure(absolute, answer);
}

// Sets `at` only when it returns true and `failed` only when it returns false. Both axes must
// stand on the same line.
bool GcodeHead::where(Aim& at, Turn& failed)
{
    const QByteArray sent = "M114";
    const Answer answer = ask(sent);
    if (!answer.good()) {
        failed = failure(sent, answer);
        return false;
    }
    for (const QByteArray& line : answer.lines) {
        const std::optional<double> yaw = gcodeAxis(line, choice_.yawLetter);
        const std::optional<double> pitch = gcodeAxis(line, choice_.pitchLetter);
        if (yaw && pitch) {
            at = {*yaw, *pitch};
            return true;
        }
    }
    failed = Turn::failed(onPort(QStringLiteral("did not say where its %1 and %2 axes stand (it answered \"%3\" to M114); "
                                                "check the axis letters in the Head dialog")
                                     .arg(choice_.yawLetter)
                                     .arg(choice_.pitchLetter)
                                     .arg(QString::fromLatin1(answer.lines.join(" / ")))));
    return false;
}

Turn GcodeHead::move(Aim target, base::SequenceClock&, base::StopSignal& stop)
{
    Turn failed;
    Aim now;
    if (!where(now, failed))
        return failed;
    // The goal continues from the head's own yaw count, which need not be the target's.
    const Aim goal{now.yawDegrees + shortestTurn(now.yawDegrees, target.yawDegrees), target.pitchDegrees};
    const double speed = choice_.degreesPerSecond > 0 ? choice_.degreesPerSecond : kDefaultDegreesPerSecond;
    const double way = std::max(std::abs(goal.yawDegrees - now.yawDegrees), std::abs(goal.pitchDegrees - now.pitchDegrees));
    // The command carries three decimals, so a smaller step is not sent; the position is still
    // read again below.
    if (way > 1e-3) {
        const QByteArray go = QStringLiteral("G1 %1%2 %3%4 F%5")
                                  .arg(choice_.yawLetter)
                                  .arg(goal.yawDegrees, 0, 'f', 3)
                                  .arg(choice_.pitchLetter)
                                  .arg(goal.pitchDegrees, 0, 'f', 3)
                                  .arg(speed * 60.0, 0, 'f', 0)
                                  .toLatin1();
        // The head answers when the move is over: twice the time it should take, on top.
        const auto moveTime = std::chrono::milliseconds(std::llround(2000.0 * way / speed));
        const Answer answer = ask(go, moveTime);
        if (!answer.good())
            return failure(go, answer);
        turned_ = true;
    }
    Aim at;
    if (!where(at, failed))
        return failed;
    // Puts the yaw read back into the target's count, undoing the shift made for the goal, before
    // it is stored and judged.
    const Aim reached{target.yawDegrees + shortestTurn(target.yawDegrees, at.yawDegrees), at.pitchDegrees};
    setMeasured(reached);
    // A move is not broken off half way: a stop asked meanwhile ends the run where the head stands.
    if (stop.requested())
        return Turn::stopped(QStringLiteral("it stands at yaw %1°, pitch %2°")
                                 .arg(reached.yawDegrees, 0, 'f', 1)
                                 .arg(reached.pitchDegrees, 0, 'f', 1));
    return judge(target, reached);
}

}  // namespace quorbel::head
