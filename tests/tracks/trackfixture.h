#ifndef TRACKFIXTURE_H
#define TRACKFIXTURE_H

#include "geo/layer.h"
#include "geo/maptile.h"
#include "positioning/abstractgeoposition.h"
#include "tracks/track.h"
#include "view/mapview.h"

#include <QPainter>
#include <QProcess>
#include <QTest>

#include <memory>

// A position source that delivers what the test tells it.
class ScriptedSource : public AbstractGeoPosition
{
public:
    explicit ScriptedSource(const QString &name = QStringLiteral("scripted"))
        : AbstractGeoPosition(name, QString())
    { }

    bool start() override
    {
        setRunning(true);
        return true;
    }
    bool stop() override
    {
        resetFix();
        setRunning(false);
        return true;
    }
    bool isValid() const override { return true; }
    QString typeName() const override { return QStringLiteral("Scripted"); }
    QStringList argumentValues() const override { return {}; }
    QList<QPair<QString, QString>> argumentPairs() const override { return {}; }
    QString info() const override { return QString(); }

    void deliver(double latitude, double longitude)
    {
        acceptPosition(latitude, longitude, -1, -1, QDateTime::currentDateTimeUtc());
    }
    // A fix taken at time; one that is not valid is a fix without a time.
    void deliverAt(double latitude, double longitude, const QDateTime &time)
    {
        acceptPosition(latitude, longitude, -1, -1, time);
    }
};

// GeodSolve's answers, one process for a batch of lines.
inline QStringList geodSolve(const QStringList &arguments, const QStringList &lines)
{
    QProcess process;
    process.start(QStringLiteral("GeodSolve"),
                  arguments + QStringList { QStringLiteral("-p"), QStringLiteral("9") });
    if (!process.waitForStarted(30000))
        return {};
    process.write(lines.join(QLatin1Char('\n')).toLatin1() + '\n');
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        return {};
    return QString::fromLatin1(process.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The points the given distances north of a start, along its meridian.
inline QList<GeoCoordinate> northOf(const GeoCoordinate &start, const QList<double> &metres)
{
    QStringList lines;
    for (double distance : metres) {
        lines << QStringLiteral("%1 %2 0 %3")
                     .arg(start.latitude(), 0, 'f', 12)
                     .arg(start.longitude(), 0, 'f', 12)
                     .arg(distance, 0, 'f', 6);
    }
    QList<GeoCoordinate> points;
    for (const QString &line : geodSolve({}, lines)) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        points << GeoCoordinate(fields.value(0).toDouble(), fields.value(1).toDouble());
    }
    return points;
}

// A map view of rows × cols tiles over one layer, moved as the grid model moves it.
class GridView
{
public:
    GridView(int epsg, double minx, double miny, double maxx, double maxy, double tileWidth,
             int rows = 5, int cols = 7)
        : m_view(rows, cols, -1)
        , m_layer(256)
    {
        m_layer.setEpsg(epsg);
        m_layer.setBounds(minx, miny, maxx, maxy);
        m_layer.setTileWidth(tileWidth);
        m_view.setLayer(&m_layer);
        m_view.setGridSize(rows, cols);
    }

    MapView *view() { return &m_view; }
    const Layer &layer() const { return m_layer; }

    // Rebuilds the grid around centre and announces it, with the shift of the grid's
    // lower-left corner as the grid model gives it.
    void show(const GeoCoordinate &centre)
    {
        BoundingBox covered;
        MapTile::tilesForView(&m_layer, centre, m_view.rowsCount(), m_view.colsCount(), &covered);
        const ProjectedPoint before = m_view.getBounds().projectedLowerLeft(m_layer.epsg());
        const ProjectedPoint after = covered.projectedLowerLeft(m_layer.epsg());
        const double perPixel = m_layer.tileWidth() / m_layer.tileSize();
        m_view.setGridOffset(m_shown ? QPoint(qRound((after.easting - before.easting) / perPixel),
                                              qRound((before.northing - after.northing) / perPixel))
                                     : QPoint());
        m_view.setCenter(centre);
        m_view.setBounds(covered);
        m_shown = true;
        m_view.announceBounds();
    }

    void zoomTo(double tileWidth)
    {
        m_layer.setTileWidth(tileWidth);
        m_view.setLayer(&m_layer);
        m_view.announceLayer();
    }

    QSize gridSize() const
    {
        return QSize(m_view.colsCount() * m_layer.tileSize(),
                     m_view.rowsCount() * m_layer.tileSize());
    }

    // The track's line as the map should show it: each point at its pixel of the grid, joined
    // in order with the track's pen.
    QImage expected(const QList<GeoCoordinate> &points) const
    {
        QImage image(gridSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(0);
        QPainter painter(&image);
        painter.setPen(QPen(Qt::darkGreen, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        for (int i = 1; i < points.size(); ++i) {
            const ProjectedPoint a = points.at(i - 1).toProjected(m_layer.epsg());
            const ProjectedPoint b = points.at(i).toProjected(m_layer.epsg());
            painter.drawLine(m_view.toPixelCoordinate(a.easting, a.northing),
                             m_view.toPixelCoordinate(b.easting, b.northing));
        }
        return image;
    }

    // What the map shows of the track: every row's tile at its pixel.
    static QImage shown(const Track &track, const QSize &size)
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(0);
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (int row = 0; row < track.rowCount(); ++row) {
            const QPoint at = track.data(track.index(row), Track::PixelCoordinateRole).toPoint();
            painter.drawImage(at, track.tileImage(row));
        }
        return image;
    }

private:
    MapView m_view;
    Layer m_layer;
    bool m_shown = false;
};

#endif // TRACKFIXTURE_H
