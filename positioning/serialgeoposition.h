#ifndef SERIALGEOPOSITION_H
#define SERIALGEOPOSITION_H

#include "positioning/abstractgeoposition.h"
#include "positioning/nmealinesplitter.h"

#include <QSerialPort>

// A source that reads NMEA text from a serial device, typically a GPS receiver, at 4800 baud,
// 8N1 without flow control: RMC sentences give positions, "MSG,<text>" lines messages, other
// lines are ignored. The port is open exactly while the source runs, and what the device sent
// before a start is discarded. A device that fails while running (unplugged) stops the source
// with one error. GUI thread only.
class SerialGeoPosition : public AbstractGeoPosition
{
    Q_OBJECT

public:
    SerialGeoPosition(const QString &name, const QString &port, const QString &color,
                      QObject *parent = nullptr);

    // False, with the reason as an error, when the device cannot be opened.
    bool start() override;
    bool stop() override;
    bool isValid() const override;
    QString typeName() const override;
    QStringList argumentValues() const override;
    QList<QPair<QString, QString>> argumentPairs() const override;
    QString info() const override;

    static QStringList argumentNames();
    static QStringList argumentKeys();

private slots:
    void readSerialPort();
    void portFailed(QSerialPort::SerialPortError failure);

private:
    void closePort();

    QString m_portName;
    QSerialPort m_port;
    NmeaLineSplitter m_lines;
};

#endif // SERIALGEOPOSITION_H
