#pragma once
// A motorised head on a serial line: what the Merlin/Orion and the G-code heads share. The line
// is opened at the first turn of a run, on the thread that turns the head, and closed when the
// run ends (or when it fails), so the next run starts by reconnecting. After each move the head
// waits the settle delay on the sequence's clock, so the first shot of a position is sharp. Its
// failures name the head, the port, the command and the reason: "the head on /dev/ttyUSB0 does
// not answer (no reply to :f1 within 1 s)".

#include "head/HeadChoice.h"
#include "head/PanoramicHead.h"
#include "head/SerialLine.h"

#include <QByteArray>
#include <QList>

#include <memory>
#include <mutex>

namespace quorbel::head {

class SerialHead : public PanoramicHead {
public:
    explicit SerialHead(HeadChoice choice);
    ~SerialHead() override;

    bool isMotorised() const override { return true; }
    // A ring position is an aim at the horizon.
    Turn turnTo(int position, int imageCount, base::SequenceClock& clock, base::StopSignal& stop) override;
    Turn turnToAim(Aim aim, base::SequenceClock& clock, base::StopSignal& stop) override;
    std::optional<Aim> measuredAim() const override;
    void release() override;

    const HeadChoice& choice() const { return choice_; }

protected:
    // What a command came back with.
    struct Answer {
        enum class Kind { Good, Refused, Silent, Lost };
        Kind kind = Kind::Good;
        QByteArray data;   // a good reply's data, or the refusal's code
        QList<QByteArray> lines;  // G-code: the lines before "ok"
        bool good() const { return kind == Kind::Good; }
    };

    // Readies a freshly opened line (the protocol's greeting); a failure says why.
    virtual Turn greet() = 0;
    // Moves to `target`, waits until the head stands still, and notes where it stands; sets
    // `turned_` when an axis was sent anywhere (a head already there is not moved).
    virtual Turn move(Aim target, base::SequenceClock& clock, base::StopSignal& stop) = 0;
    // How one reply frame of the protocol adds to `answer`; true when the answer is whole.
    virtual bool takeFrame(const QByteArray& command, const QByteArray& frame, Answer& answer) = 0;
    virtual char terminator() const = 0;
    // How the log writes a refusal's code: "!1", "error:9".
    virtual QString refusalText(const QByteArray& code) const = 0;

    // Sends `command` and waits for its whole answer: up to `tries` times, each waiting the
    // reply time-out (plus `longer`, for a move that answers when it is over).
    Answer ask(const QByteArray& command, std::chrono::milliseconds longer = std::chrono::milliseconds(0));
    // The failure an answer that is not good amounts to, naming the command.
    Turn failure(const QByteArray& command, const Answer& answer) const;
    // "the head on /dev/ttyUSB0 ...".
    QString onPort(const QString& what) const;
    // The head stopped away from `target`: more than 0.2 degrees off on an axis is a failure.
    Turn judge(Aim target, Aim reached) const;
    void setMeasured(std::optional<Aim> aim);

    HeadChoice choice_;
    SerialLine line_;
    bool turned_ = false;

private:
    Turn connectLine();
    mutable std::mutex mutex_;
    std::optional<Aim> measured_;
};

// How far off a head may stop from where it was sent, in degrees.
constexpr double kAimTolerance = 0.2;

}  // namespace quorbel::head
