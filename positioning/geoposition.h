#ifndef GEOPOSITION_H
#define GEOPOSITION_H

#include "positioning/abstractgeoposition.h"

class QFile;
class QGeoPositionInfo;
class QGeoPositionInfoSource;

// A source fed by the platform's positioning: the handset's default source ("Device default")
// or the replay of an NMEA log at the pace of the times recorded in it ("Simulation"). The
// platform parses the NMEA here. The platform source, and the log file, are this object's.
class GeoPosition : public AbstractGeoPosition
{
    Q_OBJECT

public:
    // The handset's default source; not valid when the platform has none.
    GeoPosition(const QString &name, const QString &color, QObject *parent = nullptr);
    // A replay of the log; not valid without a file name.
    GeoPosition(const QString &name, const QString &filename, const QString &color,
                QObject *parent = nullptr);

    bool start() override;
    bool stop() override;
    bool isValid() const override;
    void setUpdateInterval(int milliseconds) override;
    QString typeName() const override;
    QStringList argumentValues() const override;
    QList<QPair<QString, QString>> argumentPairs() const override;
    QString info() const override;

protected slots:
    void positionUpdated(const QGeoPositionInfo &info);

private:
    bool isReplay() const { return !m_filename.isEmpty(); }
    bool openLog();

    QGeoPositionInfoSource *m_source = nullptr;
    QString m_filename;
    QFile *m_log = nullptr;
};

#endif // GEOPOSITION_H
