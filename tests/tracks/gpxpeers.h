#ifndef GPXPEERS_H
#define GPXPEERS_H

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QVector>
#include <QXmlStreamReader>

// The GPX 1.0 schema's verdict and gpsbabel's reading of a track file, for the save tests.

// xmllint's complaints about the file against the GPX 1.0 schema, without the network; empty
// when it is valid.
inline QString gpx10SchemaErrors(const QString &file)
{
    QProcess xmllint;
    xmllint.setProcessChannelMode(QProcess::MergedChannels);
    xmllint.start(QStringLiteral("xmllint"),
                  { QStringLiteral("--noout"), QStringLiteral("--nonet"),
                    QStringLiteral("--schema"),
                    QStringLiteral(ZORVI_TRACKS_TEST_DATA "/gpx-1.0.xsd"), file });
    if (!xmllint.waitForFinished(120000))
        return QStringLiteral("xmllint did not finish");
    const QString output = QString::fromLocal8Bit(xmllint.readAll());
    return xmllint.exitStatus() == QProcess::NormalExit && xmllint.exitCode() == 0 ? QString()
                                                                                   : output;
}

struct PeerPoint
{
    double latitude;
    double longitude;
    QDateTime time;
};

// The track points as gpsbabel reads them from file: it writes them again as GPX into peerFile,
// which is read back here. Empty when gpsbabel fails.
inline QVector<PeerPoint> trackPointsByGpsbabel(const QString &file, const QString &peerFile)
{
    QProcess gpsbabel;
    gpsbabel.start(QStringLiteral("gpsbabel"),
                   { QStringLiteral("-t"), QStringLiteral("-i"), QStringLiteral("gpx"),
                     QStringLiteral("-f"), file, QStringLiteral("-o"), QStringLiteral("gpx"),
                     QStringLiteral("-F"), peerFile });
    if (!gpsbabel.waitForFinished(120000) || gpsbabel.exitCode() != 0)
        return {};
    QFile peer(peerFile);
    if (!peer.open(QIODevice::ReadOnly))
        return {};
    QVector<PeerPoint> points;
    QXmlStreamReader reader(&peer);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("trkpt")) {
            points.append({ reader.attributes().value(QLatin1String("lat")).toDouble(),
                            reader.attributes().value(QLatin1String("lon")).toDouble(),
                            QDateTime() });
        } else if (reader.name() == QLatin1String("time") && !points.isEmpty()) {
            points.last().time = QDateTime::fromString(reader.readElementText(), Qt::ISODate);
        }
    }
    return reader.hasError() ? QVector<PeerPoint>() : points;
}

#endif // GPXPEERS_H
