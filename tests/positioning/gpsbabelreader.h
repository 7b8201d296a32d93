#ifndef GPSBABELREADER_H
#define GPSBABELREADER_H

#include <QList>
#include <QProcess>
#include <QStringList>

// gpsbabel's reading of NMEA sentences as unicsv: the fields of each position's line, without
// the header; empty when it reads none.
inline QList<QStringList> gpsbabelRows(const QStringList &sentences)
{
    QProcess gpsbabel;
    gpsbabel.start(QStringLiteral("gpsbabel"),
                   { QStringLiteral("-t"), QStringLiteral("-i"), QStringLiteral("nmea"),
                     QStringLiteral("-f"), QStringLiteral("-"), QStringLiteral("-o"),
                     QStringLiteral("unicsv"), QStringLiteral("-F"), QStringLiteral("-") });
    gpsbabel.write((sentences.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1());
    gpsbabel.closeWriteChannel();
    gpsbabel.waitForFinished(60000);
    QList<QStringList> rows;
    const QStringList lines
        = QString::fromLatin1(gpsbabel.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString &line : lines.mid(1)) {
        if (!line.isEmpty())
            rows.append(line.split(QLatin1Char(',')));
    }
    return rows;
}

// (latitude, longitude) per position gpsbabel reads.
inline QList<QPair<double, double>> positionsByGpsbabel(const QStringList &sentences)
{
    QList<QPair<double, double>> positions;
    for (const QStringList &fields : gpsbabelRows(sentences)) {
        if (fields.size() >= 3)
            positions.append({ fields.at(1).toDouble(), fields.at(2).toDouble() });
    }
    return positions;
}

#endif // GPSBABELREADER_H
