#ifndef LANDMARKFILES_H
#define LANDMARKFILES_H

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTextStream>
#include <QtDebug>

#include <cmath>
#include <optional>

// Landmark files for the tests, made and read back by the reference programs through
// tests/poi/landmarkfiles.py and gpsbabel.
namespace LandmarkFiles {

struct Place
{
    QString name;
    QString description;
    double latitude = 0.0;
    double longitude = 0.0;
};

// Twenty places with the hard cases: XML's special characters, two-line descriptions, letters
// beyond ASCII, (0, 0), both hemispheres.
inline QList<Place> places(int count = 20)
{
    QList<Place> result;
    result.append({ QStringLiteral("Hut & \"Bar\" <1>"), QStringLiteral("line one\nline two"),
                    60.123456, 24.654321 });
    result.append({ QStringLiteral("Null island"), QStringLiteral("äöå ÄÖÅ"), 0.0, 0.0 });
    result.append({ QStringLiteral("Sydney"), QStringLiteral("south & east"), -33.8688, 151.2093 });
    result.append({ QStringLiteral("Quito"), QStringLiteral("on the equator"), 0.0, -78.4678 });
    for (int i = result.size(); i < count; ++i)
        result.append({ QStringLiteral("Point %1").arg(i), QStringLiteral("number %1").arg(i),
                        60.0 + i * 0.001, 25.0 + i * 0.002 });
    return result.mid(0, count);
}

// The same names and descriptions spread over a grid of 0.004° by 0.008° around a point.
inline QList<Place> placesAround(double latitude, double longitude, int count = 20)
{
    QList<Place> result = places(count);
    for (int i = 0; i < result.size(); ++i) {
        result[i].latitude = latitude + (i % 5 - 2) * 0.004;
        result[i].longitude = longitude + (i / 5 - 2) * 0.008;
    }
    return result;
}

inline QString gpx(const QList<Place> &places)
{
    QString text;
    QTextStream out(&text);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<gpx version=\"1.1\" creator=\"test\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n";
    for (const Place &place : places)
        out << "<wpt lat=\"" << QString::number(place.latitude, 'f', 6) << "\" lon=\""
            << QString::number(place.longitude, 'f', 6) << "\"><name>" << place.name.toHtmlEscaped()
            << "</name><desc>" << place.description.toHtmlEscaped() << "</desc></wpt>\n";
    out << "</gpx>\n";
    return text;
}

inline bool write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

inline std::optional<QByteArray> run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning() << program << arguments << process.readAllStandardError();
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

inline std::optional<QByteArray> script(const QStringList &arguments)
{
    return run(QStringLiteral("python3"),
               QStringList { QStringLiteral(ZORVI_LANDMARKFILES_SCRIPT) } + arguments);
}

// The places as a file of the format ("gpx", "kml", "kmz" or "lmx") in dir, made by gpsbabel
// from a GPX file written here (KML in a folder; KMZ is that KML zipped).
inline QString make(const QDir &dir, const QString &format, const QList<Place> &places)
{
    const QString source = dir.filePath(QStringLiteral("source.gpx"));
    const QString target = dir.filePath(QStringLiteral("places.") + format);
    const QString babelFormat = format == QLatin1String("kmz") ? QStringLiteral("kml") : format;
    const QString babelTarget = format == QLatin1String("kmz")
        ? dir.filePath(QStringLiteral("places-in-kmz.kml"))
        : target;
    if (!write(source, gpx(places).toUtf8())
        || !run(QStringLiteral("gpsbabel"),
                { QStringLiteral("-i"), QStringLiteral("gpx"), QStringLiteral("-f"), source,
                  QStringLiteral("-o"), babelFormat, QStringLiteral("-F"), babelTarget }))
        return QString();
    if (format == QLatin1String("kmz") && !script({ QStringLiteral("kmz"), babelTarget, target }))
        return QString();
    return target;
}

// What gpsbabel ("gpsbabel") or GDAL ("ogr") reads in the file.
inline std::optional<QList<Place>> readBack(const QString &reader, const QString &path,
                                            const QString &format)
{
    const std::optional<QByteArray> json = script({ reader, path, format });
    if (!json)
        return std::nullopt;
    QList<Place> result;
    for (const QJsonValue &value : QJsonDocument::fromJson(*json).array()) {
        const QJsonObject object = value.toObject();
        result.append(
            { object[QLatin1String("name")].toString(), object[QLatin1String("desc")].toString(),
              object[QLatin1String("lat")].toDouble(), object[QLatin1String("lon")].toDouble() });
    }
    return result;
}

// "" when both hold the same places in the same order (coordinates within 1e-6°), else the
// first difference.
inline QString difference(const QList<Place> &actual, const QList<Place> &expected)
{
    if (actual.size() != expected.size())
        return QStringLiteral("%1 places, expected %2").arg(actual.size()).arg(expected.size());
    for (int i = 0; i < actual.size(); ++i) {
        const Place &a = actual.at(i);
        const Place &e = expected.at(i);
        if (a.name != e.name || a.description != e.description
            || std::abs(a.latitude - e.latitude) > 1e-6
            || std::abs(a.longitude - e.longitude) > 1e-6)
            return QStringLiteral("place %1: \"%2\" \"%3\" %4,%5, expected \"%6\" \"%7\" %8,%9")
                .arg(i)
                .arg(a.name, a.description)
                .arg(a.latitude, 0, 'f', 7)
                .arg(a.longitude, 0, 'f', 7)
                .arg(e.name, e.description)
                .arg(e.latitude, 0, 'f', 7)
                .arg(e.longitude, 0, 'f', 7);
    }
    return QString();
}

} // namespace LandmarkFiles

#endif // LANDMARKFILES_H
