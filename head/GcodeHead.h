#pragma once
// A G-code head (open firmware, home-built heads): lines ending in "\n", each answered "ok" once
// done (a move answers when it is over) or "error:..."; absolute moves ("G90", then
// "G1 A<yaw> C<pitch> F<feed>" in degrees and degrees per minute); where it stands from "M114".
// Which letter is yaw and which pitch, the baud rate and the speed are the choice's.

#include "head/SerialHead.h"

namespace quorbel::head {

// The value M114's line gives `letter` ("A:12.50"); nothing when it names no such axis.
std::optional<double> gcodeAxis(const QByteArray& line, QChar letter);

class GcodeHead final : public SerialHead {
public:
    explicit GcodeHead(HeadChoice choice) : SerialHead(std::move(choice)) {}

protected:
    Turn greet() override;
    Turn move(Aim target, base::SequenceClock& clock, base::StopSignal& stop) override;
    bool takeFrame(const QByteArray& command, const QByteArray& frame, Answer& answer) override;
    char terminator() const override { return '\n'; }
    QString refusalText(const QByteArray& code) const override { return QString::fromLatin1(code); }

private:
    bool where(Aim& at, Turn& failed);
};

}  // namespace quorbel::head
