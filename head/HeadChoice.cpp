/*
 * Converts a head choice to and from two stored forms: the text of the --head option and a set of
 * keys in QSettings. The two are read differently: parseHeadChoice refuses bad text and says why,
 * while rememberedHead never fails and replaces or clamps what it cannot use. The option text
 * carries only protocol, port and baud rate; the settings also keep the settle delay, speed,
 * counts per turn and axis letters. rememberHead and rememberedHead must agree on key names and
 * protocol words.
 */
#include "head/HeadChoice.h"

#include <QSettings>

#include <algorithm>

namespace quorbel::head {

std::optional<HeadChoice> parseHeadChoice(const QString& text, QString& error)
{
    // The word before the first colon is lower-cased, so "GCODE:..." is accepted too; the port
    // keeps its case.
    const QString kind = text.section(QLatin1Char(':'), 0, 0).toLower();
    // Takes everything after the first colon, so a port name that holds colons itself stays whole.
    QString port = text.section(QLatin1Char(':'), 1);
    HeadChoice choice;
    if (kind == QLatin1String("merlin")) {
        choice.protocol = Protocol::Merlin;
    } else if (kind == QLatin1String("gcode")) {
        choice.protocol = Protocol::Gcode;
        // The last @ splits off the speed: "gcode:/dev/ttyACM0@250000" gives port "/dev/ttyACM0"
        // and baud 250000. Only G-code text is split, so in Merlin text an @ stays part of the
        // port.
        const int at = port.lastIndexOf(QLatin1Char('@'));
        if (at >= 0) {
            bool ok = false;
            const int baud = port.mid(at + 1).toInt(&ok);
            // An empty or overflowing number fails toInt, so "gcode:PORT@" is refused. So is an
            // explicit 0, which in a HeadChoice means the protocol's own speed.
            if (!ok || baud < 50 || baud > 4000000) {
                error = QStringLiteral("--head gcode:PORT@BAUD takes a baud rate from 50 to 4000000, not \"%1\"")
                            .arg(port.mid(at + 1));
                return std::nullopt;
            }
            choice.baud = baud;
            port = port.left(at);
        }
    } else {
        error = QStringLiteral("--head takes merlin:PORT or gcode:PORT[@BAUD], not \"%1\"").arg(text);
        return std::nullopt;
    }
    // Tested after the speed is cut off, because "gcode:@9600" leaves an empty port only then.
    if (port.isEmpty() || !text.contains(QLatin1Char(':'))) {
        error = QStringLiteral("--head %1 needs a serial port, as in %1:/dev/ttyUSB0").arg(kind);
        return std::nullopt;
    }
    choice.port = port;
    return choice;
}

// A baud of 0 is left out, so that parsing the text again gives 0 and not a fixed speed.
// Protocol::None gives an empty string, which parseHeadChoice does not accept.
QString headChoiceText(const HeadChoice& choice)
{
    switch (choice.protocol) {
    case Protocol::None: return {};
    case Protocol::Merlin: return QStringLiteral("merlin:%1").arg(choice.port);
    case Protocol::Gcode:
        return choice.baud > 0 ? QStringLiteral("gcode:%1@%2").arg(choice.port).arg(choice.baud)
                               : QStringLiteral("gcode:%1").arg(choice.port);
    }
    return {};
}

QString protocolName(Protocol protocol)
{
    switch (protocol) {
    case Protocol::None: return QStringLiteral("none");
    case Protocol::Merlin: return QStringLiteral("Merlin/Orion");
    case Protocol::Gcode: return QStringLiteral("G-code");
    }
    return {};
}

// Each key is checked by itself, so one bad value does not cost the others. The settings can be
// edited outside the program, hence the limits here.
HeadChoice rememberedHead()
{
    const QSettings kept(QStringLiteral("Quorbel"), QStringLiteral("Quorbel"));
    HeadChoice choice;
    const QString protocol = kept.value(QStringLiteral("head/protocol")).toString();
    // A missing or unknown word falls through to None, which makes isSerial() false whatever port
    // is kept.
    choice.protocol = protocol == QLatin1String("merlin")  ? Protocol::Merlin
                      : protocol == QLatin1String("gcode") ? Protocol::Gcode
                                                           : Protocol::None;
    choice.port = kept.value(QStringLiteral("head/port")).toString();
    // Negative values and text that is no number both end as 0, the protocol's own speed.
    choice.baud = std::max(kept.value(QStringLiteral("head/baud"), 0).toInt(), 0);
    // A missing key gives the default 0.5; a kept 12 becomes 10 and a kept -1 becomes 0.
    choice.settleSeconds = std::clamp(kept.value(QStringLiteral("head/settleSeconds"), kDefaultSettleSeconds).toDouble(),
                                      0.0, kMaxSettleSeconds);
    const double speed = kept.value(QStringLiteral("head/degreesPerSecond"), kDefaultDegreesPerSecond).toDouble();
    // Zero is no usable speed, so it gets the default of 30 as negative values do, where the
    // settle delay may well be 0.
    choice.degreesPerSecond = speed > 0 ? speed : kDefaultDegreesPerSecond;
    choice.countsPerTurn = std::max(kept.value(QStringLiteral("head/countsPerTurn"), 0).toLongLong(), 0LL);
    const QString yaw = kept.value(QStringLiteral("head/yawLetter")).toString();
    const QString pitch = kept.value(QStringLiteral("head/pitchLetter")).toString();
    // Only a single letter replaces the default, in upper case: "b" gives B, while "" or "XY"
    // leaves A.
    if (yaw.size() == 1 && yaw.at(0).isLetter())
        choice.yawLetter = yaw.at(0).toUpper();
    if (pitch.size() == 1 && pitch.at(0).isLetter())
        choice.pitchLetter = pitch.at(0).toUpper();
    return choice;
}

// Writes the values as they are; the limits are applied when rememberedHead reads them back.
void rememberHead(const HeadChoice& choice)
{
    QSettings kept(QStringLiteral("Quorbel"), QStringLiteral("Quorbel"));
    kept.setValue(QStringLiteral("head/protocol"), choice.protocol == Protocol::Merlin  ? QStringLiteral("merlin")
                                                   : choice.protocol == Protocol::Gcode ? QStringLiteral("gcode")
                                                                                        : QStringLiteral("none"));
    kept.setValue(QStringLiteral("head/port"), choice.port);
    kept.setValue(QStringLiteral("head/baud"), choice.baud);
    kept.setValue(QStringLiteral("head/settleSeconds"), choice.settleSeconds);
    kept.setValue(QStringLiteral("head/degreesPerSecond"), choice.degreesPerSecond);
    // QVariant has no constructor for long, so the value is widened to a type it does take.
    kept.setValue(QStringLiteral("head/countsPerTurn"), static_cast<qlonglong>(choice.countsPerTurn));
    kept.setValue(QStringLiteral("head/yawLetter"), QString(choice.yawLetter));
    kept.setValue(QStringLiteral("head/pitchLetter"), QString(choice.pitchLetter));
    // Writes the settings out now instead of leaving it to a later moment.
    kept.sync();
}

}  // namespace quorbel::head
