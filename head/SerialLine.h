#pragma once
// One serial line to a motorised head, on Qt Serial Port, used blocking from the thread that
// turns the head (the capture's): the port is opened, used and closed there, never on the
// window's thread. Frames are read up to a terminator; what the line says in its failures is
// worded for the status log.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>

class QSerialPort;

namespace quorbel::head {

class SerialLine {
public:
    SerialLine(QString port, int baud);
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Opens the port, 8N1 without flow control; empty when it opened, otherwise why not and
    // what to do about it.
    QString open();
    bool isOpen() const;
    void close();
    const QString& port() const { return port_; }

    // Forgets whatever the head said before: a late reply to an earlier try must not be taken
    // for the answer to the next command.
    void discardInput();
    // False when the line is gone.
    bool send(const QByteArray& bytes);

    enum class Read { Frame, TimedOut, Lost };
    // The next frame up to `terminator` (without it), waiting at most `wait`.
    Read readFrame(char terminator, std::chrono::milliseconds wait, QByteArray& frame);

    // Opens and closes `port` at once: empty when it can be opened, otherwise why not and what
    // to do about it. Quick enough for the window's thread: nothing is sent.
    static QString probe(const QString& port);

private:
    QString port_;
    int baud_;
    std::unique_ptr<QSerialPort> serial_;
    QByteArray pending_;
};

// "1 s", "0.25 s": a time-out as the log says it.
QString secondsText(std::chrono::milliseconds wait);

}  // namespace quorbel::head
