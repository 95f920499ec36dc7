#pragma once
// A Merlin/Orion head (the telescope-mount protocol): 9600 baud, 8N1. A command is ":" + a letter
// + the axis ("1" yaw, "2" pitch) + data + "\r"; a good reply is "=" + data + "\r", an error "!"
// + a code. Numbers are six hex digits, least significant byte first; a count of 0x800000 is 0
// degrees, and the counts per turn are read from the head (":a") unless given. A half-duplex
// cable's echo of each command is skipped.

#include "head/SerialHead.h"

namespace quorbel::head {

constexpr long kMerlinZeroCount = 0x800000;

// Six hex digits, least significant byte first: 0x0E62D3 is "D3620E".
QByteArray merlinNumber(long value);
// The number six hex digits stand for; nothing when they are not six hex digits.
std::optional<long> readMerlinNumber(const QByteArray& digits);
// A count as degrees, and degrees as the nearest count, for a head of `countsPerTurn`.
double merlinDegrees(long count, long countsPerTurn);
long merlinCount(double degrees, long countsPerTurn);

class MerlinHead final : public SerialHead {
public:
    explicit MerlinHead(HeadChoice choice) : SerialHead(std::move(choice)) {}

    // The counts per turn in use: the override, or what the head said.
    long countsPerTurn(char axis) const { return axis == '2' ? cpr_[1] : cpr_[0]; }

protected:
    Turn greet() override;
    Turn move(Aim target, base::SequenceClock& clock, base::StopSignal& stop) override;
    bool takeFrame(const QByteArray& command, const QByteArray& frame, Answer& answer) override;
    char terminator() const override { return '\r'; }
    QString refusalText(const QByteArray& code) const override { return "!" + QString::fromLatin1(code); }

private:
    // ":" + letter + axis + data.
    static QByteArray command(char letter, char axis, const QByteArray& data = {});
    // Asks; the failure, if any, lands in `failed`.
    bool run(const QByteArray& command, Turn& failed, QByteArray* data = nullptr);
    bool position(char axis, double& degrees, Turn& failed);
    bool moving(char axis, bool& isMoving, Turn& failed);
    Turn stopAll(const QString& why);

    long cpr_[2] = {0, 0};
};

}  // namespace quorbel::head
