#pragma once
// Which head the camera stands on and how to reach it: the protocol, the serial port and its
// speed, the settle delay after each move, the head's turning speed; chosen on the command line
// (--head merlin:PORT, --head gcode:PORT[@BAUD]) or in the Head dialog, and remembered.

#include <QChar>
#include <QString>

#include <chrono>
#include <optional>

namespace quorbel::head {

enum class Protocol {
    None,    // no serial head: the simulated one with the simulated camera, by hand with a real one
    Merlin,  // Merlin/Orion heads: 9600 baud, ":" commands, "=" replies
    Gcode,   // G-code heads: "\n" lines, "ok" replies
};

constexpr int kMerlinBaud = 9600;
constexpr int kGcodeBaud = 115200;
constexpr double kDefaultSettleSeconds = 0.5;
constexpr double kMaxSettleSeconds = 10;
constexpr double kDefaultDegreesPerSecond = 30;

struct HeadChoice {
    Protocol protocol = Protocol::None;
    QString port;                  // "/dev/ttyUSB0", or a name QSerialPortInfo lists ("ttyUSB0")
    int baud = 0;                  // 0: the protocol's own (9600 Merlin, 115200 G-code)
    double settleSeconds = kDefaultSettleSeconds;   // waited after each move, 0 to 10
    double degreesPerSecond = kDefaultDegreesPerSecond;  // G-code's feed rate
    long countsPerTurn = 0;        // Merlin: 0 reads it from the head (":a")
    QChar yawLetter = QLatin1Char('A');    // G-code axis letters
    QChar pitchLetter = QLatin1Char('C');
    // How long a reply may take, and how often a command is sent before the head is said silent.
    std::chrono::milliseconds replyTimeout{1000};
    int tries = 3;
    // How often a moving head is asked where it is.
    std::chrono::milliseconds pollInterval{100};

    bool isSerial() const { return protocol != Protocol::None && !port.isEmpty(); }
    int effectiveBaud() const { return baud > 0 ? baud : protocol == Protocol::Gcode ? kGcodeBaud : kMerlinBaud; }
};

// "merlin:PORT" or "gcode:PORT[@BAUD]"; nothing, with `error` saying why, for anything else.
std::optional<HeadChoice> parseHeadChoice(const QString& text, QString& error);
// The same form back: "merlin:/dev/ttyUSB0", "gcode:/dev/ttyACM0@250000".
QString headChoiceText(const HeadChoice& choice);
// How the log names the protocol: "Merlin/Orion", "G-code".
QString protocolName(Protocol protocol);

// The choice last made in the Head dialog, kept in the user's settings between runs; the
// defaults when none was made.
HeadChoice rememberedHead();
void rememberHead(const HeadChoice& choice);

}  // namespace quorbel::head
