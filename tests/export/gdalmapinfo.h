/*
 * Runs gdalinfo once, on construction, and keeps the parsed driver name, size, geotransform and
 * WKT. Pixel positions are later turned into ground coordinates by applying that geotransform and
 * piping the results through cs2cs. Both programs go through one helper that stores the text of a
 * failure in m_error, so callers check isValid() before toGrid() and read error() when a result is
 * missing.
 */
#ifndef GDALMAPINFO_H
#define GDALMAPINFO_H

#include "geo/coordinatesystem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointF>
#include <QProcess>
#include <QString>
#include <QStringList>

// What GDAL reads from an OziExplorer calibration file: its driver, geotransform and
// coordinate system, and the grid points of image pixels through them (cs2cs into a grid of the
// project's definitions).
class GdalMapInfo
{
public:
    explicit GdalMapInfo(const QString &mapFile)
    {
        // A failed run returns an empty array, which parses to an empty object, so the fields
        // below get empty values and isValid() is false.
        const QByteArray info
            = run(QStringLiteral("gdalinfo"), { QStringLiteral("-json"), mapFile }, {});
        const QJsonObject json = QJsonDocument::fromJson(info).object();
        m_driver = json.value(QStringLiteral("driverLongName")).toString();
        const QJsonArray transform = json.value(QStringLiteral("geoTransform")).toArray();
        for (const QJsonValue &value : transform)
            m_transform.append(value.toDouble());
        m_wkt = json.value(QStringLiteral("coordinateSystem"))
                    .toObject()
                    .value(QStringLiteral("wkt"))
                    .toString();
        const QJsonArray size = json.value(QStringLiteral("size")).toArray();
        if (size.size() == 2)
            m_size = QSize(size.at(0).toInt(), size.at(1).toInt());
    }

    bool isValid() const
    {
        // toGrid() indexes all six coefficients, so it needs this to hold first. A failed toGrid()
        // run also turns this false, as m_error is not cleared again. The size is not part of the
        // check.
        return m_error.isEmpty() && m_transform.size() == 6 && !m_wkt.isEmpty();
    }
    const QString &error() const { return m_error; }
    const QString &driver() const { return m_driver; }
    QSize size() const { return m_size; }

    // Easting and northing in the grid of the code of each pixel position (corners of pixels
    // at whole numbers); empty on failure.
    QList<QPointF> toGrid(const QList<QPointF> &pixels, int epsg)
    {
        QByteArray input;
        for (const QPointF &p : pixels) {
            // With coefficients 370000, 3.90625 and 0, for example, pixel column 256 lies at
            // 370000 + 256 * 3.90625 = 371000.
            const double x
                = m_transform.at(0) + p.x() * m_transform.at(1) + p.y() * m_transform.at(2);
            const double y
                = m_transform.at(3) + p.x() * m_transform.at(4) + p.y() * m_transform.at(5);
            input += QByteArray::number(x, 'f', 6) + ' ' + QByteArray::number(y, 'f', 6) + '\n';
        }
        const QByteArray converted
            = run(QStringLiteral("cs2cs"),
                  { QStringLiteral("-f"), QStringLiteral("%.6f"), m_wkt, QStringLiteral("+to"),
                    QString::fromLatin1(projectionDefinition(epsg)) },
                  input);
        QList<QPointF> points;
        for (const QByteArray &line : converted.trimmed().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() >= 2)
                points.append(QPointF(fields.at(0).toDouble(), fields.at(1).toDouble()));
        }
        // Points are matched to pixels by position in the list, so one dropped line would shift
        // those after it; a differing count discards the whole result.
        return points.size() == pixels.size() ? points : QList<QPointF>();
    }

private:
    QByteArray run(const QString &program, const QStringList &arguments, const QByteArray &input)
    {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForStarted(60000)) {
            m_error = program + QStringLiteral(" did not start");
            return {};
        }
        process.write(input);
        // cs2cs reads until its input ends; with the channel left open it would wait for more and
        // the run would end in the timeout below.
        process.closeWriteChannel();
        if (!process.waitForFinished(120000) || process.exitCode() != 0) {
            m_error = program + QStringLiteral(": ")
                + QString::fromLocal8Bit(process.readAllStandardError());
            return {};
        }
        return process.readAllStandardOutput();
    }

    QString m_error;
    QString m_driver;
    QList<double> m_transform;
    QString m_wkt;
    QSize m_size;
};

#endif // GDALMAPINFO_H
