/*
 * Carries out turns on a Merlin/Orion head through the hooks SerialHead calls. greet comes first
 * on a fresh line and fills cpr_, which the conversions between counts and degrees divide or
 * multiply by. move then reads both axes, starts those that have to turn and polls them until they
 * stand still or a stop is asked for. Each exchange passes through run, which uses SerialHead's
 * ask and turns a bad answer into a failed Turn.
 */
#include "head/MerlinHead.h"

#include <cmath>

namespace quorbel::head {

namespace {

constexpr char kAxes[2] = {'1', '2'};
int index(char axis) { return axis == '2' ? 1 : 0; }

}  // namespace

// Keeps the low 24 bits, so a negative value wraps: -1 gives "FFFFFF". The zero count 0x800000
// gives "000080". Each byte is padded to two digits, without which the number would come out
// shorter than six.
QByteArray merlinNumber(long value)
{
    const auto v = static_cast<unsigned long>(value) & 0xFFFFFFul;
    QByteArray out;
    for (int byte = 0; byte < 3; ++byte)
        out += QByteArray::number(static_cast<uint>((v >> (8 * byte)) & 0xFF), 16).rightJustified(2, '0').toUpper();
    return out;
}

std::optional<long> readMerlinNumber(const QByteArray& digits)
{
    if (digits.size() != 6)
        return std::nullopt;
    long value = 0;
    // Starts at the last pair, the most significant byte: "000080" builds up 0x80, 0x8000,
    // 0x800000. The result lies between 0 and 0xFFFFFF and is never negative.
    for (int byte = 2; byte >= 0; --byte) {
        bool ok = false;
        const uint b = digits.mid(byte * 2, 2).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        value = (value << 8) | static_cast<long>(b);
    }
    return value;
}

// countsPerTurn must not be 0; greet sees to that before a position is read. With 36000 counts per
// turn, 9000 counts above the zero count are 90 degrees.
double merlinDegrees(long count, long countsPerTurn)
{
    return static_cast<double>(count - kMerlinZeroCount) * 360.0 / static_cast<double>(countsPerTurn);
}

// With 36000 counts per turn, -90 degrees is 8388608 - 9000 = 8379608.
long merlinCount(double degrees, long countsPerTurn)
{
    return kMerlinZeroCount + std::lround(degrees * static_cast<double>(countsPerTurn) / 360.0);
}

QByteArray MerlinHead::command(char letter, char axis, const QByteArray& data)
{
    return QByteArray(":") + letter + axis + data;
}

bool MerlinHead::takeFrame(const QByteArray& sent, const QByteArray& frame, Answer& answer)
{
    // The half-duplex cable's echo, and noise between replies, are not the answer.
    if (frame == sent || frame.isEmpty())
        return false;
    if (frame.startsWith('=')) {
        answer.kind = Answer::Kind::Good;
        answer.data = frame.mid(1);
        return true;
    }
    if (frame.startsWith('!')) {
        answer.kind = Answer::Kind::Refused;
        answer.data = frame.mid(1);
        return true;
    }
    // Any other frame is skipped, and ask goes on reading until an answer comes or the wait runs
    // out.
    return false;
}

// Writes `failed` only on failure and `data` only on success, so callers can chain several
// commands with || and return `failed` from the first that went wrong.
bool MerlinHead::run(const QByteArray& sent, Turn& failed, QByteArray* data)
{
    const Answer answer = ask(sent);
    if (!answer.good()) {
        failed = failure(sent, answer);
        return false;
    }
    if (data != nullptr)
        *data = answer.data;
    return true;
}

Turn MerlinHead::greet()
{
    Turn failed;
    for (const char axis : kAxes) {
        QByteArray cpr;
        // The commands go out in this order for each axis, and the first one without a good answer
        // ends the greeting. The counts are asked for even when the choice overrides them, so that
        // query must be answered too.
        if (!run(command('L', axis), failed) || !run(command('F', axis), failed) || !run(command('e', axis), failed)
            || !run(command('a', axis), failed, &cpr))
            return failed;
        // A chosen count takes the place of the head's answer, which is then not decoded, so an
        // unreadable one does no harm.
        if (choice_.countsPerTurn > 0) {
            cpr_[index(axis)] = choice_.countsPerTurn;
            continue;
        }
        const std::optional<long> counts = readMerlinNumber(cpr);
        // Zero is refused as well, because merlinDegrees divides by this number.
        if (!counts || *counts <= 0)
            return Turn::failed(onPort(QStringLiteral("gave no usable counts per turn (it answered =%1 to %2); "
                                                      "set the counts per turn in the Head dialog")
                                           .arg(QString::fromLatin1(cpr), QString::fromLatin1(command('a', axis)))));
        cpr_[index(axis)] = *counts;
    }
    return Turn::reached();
}

// Gives the yaw as counted, which may lie beyond a full turn; move brings it back to the sense of
// the target. `degrees` is left alone on failure.
bool MerlinHead::position(char axis, double& degrees, Turn& failed)
{
    QByteArray data;
    const QByteArray sent = command('j', axis);
    if (!run(sent, failed, &data))
        return false;
    const std::optional<long> count = readMerlinNumber(data);
    if (!count) {
        failed = Turn::failed(onPort(QStringLiteral("gave no position (it answered =%1 to %2)")
                                         .arg(QString::fromLatin1(data), QString::fromLatin1(sent))));
        return false;
    }
    degrees = merlinDegrees(*count, cpr_[index(axis)]);
    return true;
}

// A status shorter than two digits counts as standing still, which is one reason move compares
// positions as well.
bool MerlinHead::moving(char axis, bool& isMoving, Turn& failed)
{
    QByteArray data;
    if (!run(command('f', axis), failed, &data))
        return false;
    // The status's second digit is the motor's running flag.
    isMoving = data.size() >= 2 && data.at(1) != '0';
    return true;
}

// A stop leaves each axis where it got to, and says where that is.
Turn MerlinHead::stopAll(const QString& why)
{
    Turn failed;
    Aim at;
    // The results are ignored so that a failure on the first axis does not keep the second from
    // being told to stop.
    for (const char axis : kAxes)
        run(command('L', axis), failed);
    // The measured aim changes only when both axes could be read.
    if (position('1', at.yawDegrees, failed) && position('2', at.pitchDegrees, failed))
        setMeasured(at);
    return Turn::stopped(QStringLiteral("%1; it stands at yaw %2°, pitch %3°")
                             .arg(why)
                             .arg(at.yawDegrees, 0, 'f', 1)
                             .arg(at.pitchDegrees, 0, 'f', 1));
}

Turn MerlinHead::move(Aim target, base::SequenceClock& clock, base::StopSignal& stop)
{
    Turn failed;
    double now[2] = {0, 0};
    // Both positions are read before anything moves, since the goals are worked out from them. For
    // yaw, a head at 350 sent to 10 gets the goal 370 and turns 20 degrees, not 340 back.
    for (const char axis : kAxes)
        if (!position(axis, now[index(axis)], failed))
            return failed;
    // Yaw goes the shorter way round from where the head stands; its counts run on past a turn.
    const double goal[2] = {now[0] + shortestTurn(now[0], target.yawDegrees), target.pitchDegrees};
    bool sent[2] = {false, false};
    for (const char axis : kAxes) {
        const int i = index(axis);
        // Less than half a count away means the axis is already on the nearest count; at 36000
        // counts per turn that is 0.005 degrees. If both axes are skipped, turned_ stays false and
        // no settle delay follows.
        if (std::abs(goal[i] - now[i]) * static_cast<double>(cpr_[i]) / 360.0 < 0.5)
            continue;
        // The order matters: the axis is stopped, given its motion mode and then its target count,
        // and J comes last because it starts the motion.
        if (!run(command('L', axis), failed) || !run(command('G', axis, "00"), failed)
            || !run(command('S', axis, merlinNumber(merlinCount(goal[i], cpr_[i]))), failed)
            || !run(command('J', axis), failed))
            return failed;
        sent[i] = true;
        turned_ = true;
    }
    // Over when no axis says it is moving and neither moved since the last look.
    double last[2] = {now[0], now[1]};
    // The first look never counts as standing still: an axis just started may not show motion yet,
    // and the loop would end before the turn began. A move therefore takes at least two polls.
    bool firstLook = true;
    while (sent[0] || sent[1]) {
        if (stop.requested())
            return stopAll(QStringLiteral("stopped on its way"));
        // A wait cut short goes back to the top, where the stop request is seen and stopAll ends
        // the move.
        if (!clock.waitUntil(clock.now() + choice_.pollInterval, stop))
            continue;
        bool still = true;
        for (const char axis : kAxes) {
            const int i = index(axis);
            if (!sent[i])
                continue;
            bool isMoving = false;
            double at = 0;
            if (!moving(axis, isMoving, failed) || !position(axis, at, failed))
                return failed;
            // Movement is measured in counts, with the same half-count limit as above, against the
            // position of the previous look.
            if (isMoving || firstLook || std::abs(at - last[i]) * static_cast<double>(cpr_[i]) / 360.0 >= 0.5)
                still = false;
            last[i] = at;
        }
        firstLook = false;
        if (still)
            break;
    }
    // Where the head stands, in the sense the aim was asked in.
    const Aim reached{target.yawDegrees + shortestTurn(target.yawDegrees, last[0]), last[1]};
    // A yaw counted as 370 for a target of 10 is noted as 10. It is noted before judge, so a head
    // that stopped short still reports where it stands.
    setMeasured(reached);
    return judge(target, reached);
}

}  // namespace quorbel::head
