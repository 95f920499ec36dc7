/*
 * Talks to one serial port in blocking calls and cuts the incoming bytes into frames. open()
 * creates the QSerialPort and close() destroys it, so a null `serial_` is the normal closed state,
 * which isOpen() tests before send() and readFrame() touch the port. Bytes that have arrived but
 * not yet been handed out stay in `pending_` from one readFrame() to the next, until
 * discardInput() or close() drops them. probe() works on a port object of its own and leaves this
 * state alone.
 */
#include "head/SerialLine.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSerialPort>

namespace quorbel::head {

Q_LOGGING_CATEGORY(lcHead, "quorbel.head", QtWarningMsg)

namespace {

// Why a port did not open, with what the photographer can do about it.
QString openProblem(const QString& port, QSerialPort::SerialPortError error, const QString& words)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("there is no serial port %1: check that the head's cable or adapter is plugged in, "
                              "and choose its port in the Head dialog")
            .arg(port);
    case QSerialPort::PermissionError:
        return QStringLiteral("Quorbel may not open %1 (%2): add yourself to the dialout group "
                              "(sudo adduser $USER dialout), log out and in again, or close the program "
                              "that holds the port")
            .arg(port, words);
    case QSerialPort::OpenError:
        return QStringLiteral("%1 is already in use by another program: close it, then try again").arg(port);
    default:
        return QStringLiteral("%1 cannot be opened (%2)").arg(port, words);
    }
}

}  // namespace

QString secondsText(std::chrono::milliseconds wait)
{
    // Four significant digits without trailing zeros: 1500 ms gives "1.5 s", 12346 ms gives "12.35
    // s".
    return QStringLiteral("%1 s").arg(QString::number(static_cast<double>(wait.count()) / 1000.0, 'g', 4));
}

SerialLine::SerialLine(QString port, int baud) : port_(std::move(port)), baud_(baud) {}

SerialLine::~SerialLine() { close(); }

QString SerialLine::open()
{
    close();
    serial_ = std::make_unique<QSerialPort>();
    serial_->setPortName(port_);
    if (!serial_->open(QIODevice::ReadWrite)) {
        // The error and its text live in the port object, so the sentence is built before reset()
        // destroys it.
        const QString why = openProblem(port_, serial_->error(), serial_->errorString());
        serial_.reset();
        return why;
    }
    // The chain stops at the first setting refused, so errorString() below speaks of that one.
    const bool set = serial_->setBaudRate(baud_) && serial_->setDataBits(QSerialPort::Data8)
                     && serial_->setParity(QSerialPort::NoParity) && serial_->setStopBits(QSerialPort::OneStop)
                     && serial_->setFlowControl(QSerialPort::NoFlowControl);
    if (!set) {
        const QString why = QStringLiteral("%1 does not take %2 baud, 8 data bits, no parity, one stop bit (%3)")
                                .arg(port_)
                                .arg(baud_)
                                .arg(serial_->errorString());
        close();
        return why;
    }
    qCInfo(lcHead) << "opened" << port_ << "at" << baud_ << "baud";
    return {};
}

bool SerialLine::isOpen() const { return serial_ && serial_->isOpen(); }

void SerialLine::close()
{
    if (serial_) {
        serial_->close();
        serial_.reset();
    }
    pending_.clear();
}

void SerialLine::discardInput()
{
    // Cleared before the open check, so old bytes go even when the line is closed.
    pending_.clear();
    if (!isOpen())
        return;
    serial_->clear(QSerialPort::Input);
    serial_->readAll();
}

bool SerialLine::send(const QByteArray& bytes)
{
    if (!isOpen())
        return false;
    qCDebug(lcHead) << "sent" << bytes;
    // write() may only queue the bytes; the wait below gives them up to a second to leave. Its
    // result is not looked at, so true means the bytes were accepted without a ResourceError, not
    // that the head has them.
    if (serial_->write(bytes) != bytes.size())
        return false;
    serial_->waitForBytesWritten(1000);
    return serial_->error() != QSerialPort::ResourceError;
}

SerialLine::Read SerialLine::readFrame(char terminator, std::chrono::milliseconds wait, QByteArray& frame)
{
    // One timer covers the whole call, so bytes that trickle in do not extend the wait: with 1000
    // ms allowed and 400 gone, the next wait gets 600.
    QElapsedTimer timer;
    timer.start();
    while (true) {
        // Buffered bytes are searched before the clock is looked at, so a complete frame is
        // returned even with a wait of zero. With "=01\r=\r" pending and '\r' as terminator,
        // `frame` becomes "=01" and "=\r" stays for the next call.
        const qsizetype end = pending_.indexOf(terminator);
        if (end >= 0) {
            frame = pending_.left(end);
            pending_.remove(0, end + 1);
            qCDebug(lcHead) << "heard" << frame;
            return Read::Frame;
        }
        if (!isOpen())
            return Read::Lost;
        const qint64 left = wait.count() - timer.elapsed();
        // An unfinished frame stays in `pending_` after a time-out, and the next call carries on
        // from it.
        if (left <= 0)
            return Read::TimedOut;
        if (serial_->bytesAvailable() == 0 && !serial_->waitForReadyRead(static_cast<int>(left))) {
            if (serial_->error() == QSerialPort::ResourceError)
                return Read::Lost;
            // A wait that runs out also sets the port's error; cleared here, it does not linger
            // into later checks. The loop then ends through the time check above.
            serial_->clearError();
        }
        pending_ += serial_->readAll();
        if (serial_->error() == QSerialPort::ResourceError)
            return Read::Lost;
    }
}

QString SerialLine::probe(const QString& port)
{
    QSerialPort serial;
    serial.setPortName(port);
    if (!serial.open(QIODevice::ReadWrite))
        return openProblem(port, serial.error(), serial.errorString());
    serial.close();
    return {};
}

}  // namespace quorbel::head
