#include "positioning/serialgeoposition.h"

SerialGeoPosition::SerialGeoPosition(const QString &name, const QString &port, const QString &color,
                                     QObject *parent)
    : AbstractGeoPosition(name, color, parent)
    , m_portName(port)
    , m_port(port)
{
    m_port.setBaudRate(QSerialPort::Baud4800);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setStopBits(QSerialPort::OneStop);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialGeoPosition::portFailed);
}

bool SerialGeoPosition::start()
{
    if (isRunning())
        return true;
    if (!isValid())
        return false;
    if (!m_port.open(QIODevice::ReadWrite)) {
        reportError(QStringLiteral("Cannot open %1: %2").arg(m_portName, m_port.errorString()));
        return false;
    }
    // What waited in the device is old; a pseudo-terminal has no lines to set, which is no
    // reason to refuse the port.
    m_port.clear(QSerialPort::Input);
    m_port.setDataTerminalReady(true);
    m_port.setRequestToSend(true);
    m_lines.clear();
    connect(&m_port, &QSerialPort::readyRead, this, &SerialGeoPosition::readSerialPort);
    setRunning(true);
    return true;
}

bool SerialGeoPosition::stop()
{
    resetFix();
    if (isRunning()) {
        closePort();
        setRunning(false);
    }
    return true;
}

bool SerialGeoPosition::isValid() const
{
    return !m_portName.isEmpty();
}

QString SerialGeoPosition::typeName() const
{
    return QStringLiteral("Serial data");
}

QStringList SerialGeoPosition::argumentValues() const
{
    return { m_portName };
}

QList<QPair<QString, QString>> SerialGeoPosition::argumentPairs() const
{
    return { { m_portName, QStringLiteral("port") } };
}

QString SerialGeoPosition::info() const
{
    return QStringLiteral("Port: ") + m_portName;
}

QStringList SerialGeoPosition::argumentNames()
{
    return { QStringLiteral("Port") };
}

QStringList SerialGeoPosition::argumentKeys()
{
    return { QStringLiteral("port") };
}

void SerialGeoPosition::readSerialPort()
{
    for (const QByteArray &line : m_lines.feed(m_port.readAll())) {
        parseNmea(QString::fromLatin1(line));
        // A slot that heard the line may have stopped the source.
        if (!isRunning())
            return;
    }
}

// A device gone away makes the port report read errors without end: the source stops and
// says so once.
void SerialGeoPosition::portFailed(QSerialPort::SerialPortError failure)
{
    if (!isRunning()
        || (failure != QSerialPort::ReadError && failure != QSerialPort::ResourceError))
        return;
    // The kernel answers reads of a device that went away (unplugged, hung up) with EIO, for
    // which Qt has no text but "Unknown error".
    stop();
    reportError(QStringLiteral("%1 was disconnected.").arg(m_portName));
}

void SerialGeoPosition::closePort()
{
    disconnect(&m_port, &QSerialPort::readyRead, this, &SerialGeoPosition::readSerialPort);
    m_port.close();
    m_lines.clear();
}
