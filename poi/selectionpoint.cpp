/*
 * Keeps one selection on the map and one navigation target, and signals listeners when what they
 * show has changed. A new selection goes through reset(), a step that fills in the type, texts and
 * coordinate, and then update(), which sends the info text, the coordinate and the pixel position.
 * A selected source is followed through its own signals, while a map movement refreshes just the
 * pixel position and an own movement just the distance. The target is a separate copy, so
 * selecting something else leaves it alone. The coordinate and its placed flag outlive reset(), so
 * a failed lookup keeps the last place marked.
 */
#include "poi/selectionpoint.h"

#include "poi/geocaches.h"
#include "poi/landmarks.h"
#include "positioning/abstractgeoposition.h"
#include "positioning/geopositions.h"
#include "view/mapview.h"

#include <QLocale>

#include <cmath>

namespace {

// The store holds any place, (0, 0) included; a landmark that is not stored was not found.
bool isSelectable(const Landmark &landmark)
{
    return landmark.isStored() && landmark.coordinate.isValid();
}

// As every page shows a distance (qml/Units.js kilometresText): kilometres after a space, to the
// whole metre below 100 km and to the whole kilometre beyond.
QString kilometresText(double metres)
{
    // Below 100 km, dividing after rounding leaves at most three decimals, and the shortest format
    // drops trailing zeros: 1234.4 m gives 1.234 km, 1500 m gives 1.5 km and 123456 m gives 123
    // km.
    const double kilometres
        = std::abs(metres) < 100000 ? std::round(metres) / 1000 : std::round(metres / 1000);
    return QString::number(kilometres, 'f', QLocale::FloatingPointShortest) + QLatin1String(" km");
}

} // namespace

SelectionPoint::SelectionPoint(MapView *map, GeoPositions *sources, Landmarks *landmarks,
                               Geocaches *geocaches)
    : m_map(map)
    , m_sources(sources)
    , m_geocaches(geocaches)
    , m_landmarks(landmarks)
{
    connect(m_map, &MapView::boundsChanged, this, &SelectionPoint::processBoundsChange);
    connect(m_sources, &GeoPositions::ownGeoPositionChanged, this,
            &SelectionPoint::processOwnGeoPositionChange);
}

QString SelectionPoint::typeString() const
{
    switch (m_type) {
    case Point:
        return QStringLiteral("Point");
    case Source:
        return QStringLiteral("GPS");
    case LandmarkType:
        return QStringLiteral("Landmark");
    case GeocacheType:
        return QStringLiteral("Geocache");
    default:
        return QStringLiteral("Unknown type");
    }
}

QPointF SelectionPoint::latLon() const
{
    return QPointF(m_coordinate.latitude(), m_coordinate.longitude());
}

QString SelectionPoint::coordinateText() const
{
    return m_coordinate.toNorthEastString(m_map->epsg());
}

void SelectionPoint::setInfoText(const QString &info)
{
    m_infoText = info;
    // The place has not moved, so just the info text goes out again, with the distance when it is
    // known.
    update(true);
}

void SelectionPoint::setExtraInfoType(int type)
{
    if (m_type != GeocacheType)
        return;
    // A number outside 0 to 2 leaves the current text in place.
    if (type == 0)
        m_extraInfo = m_geocache.toHtml();
    else if (type == 1)
        m_extraInfo = m_geocache.logsToHtml();
    else if (type == 2)
        m_extraInfo = m_geocache.hints();
}

void SelectionPoint::setToCoordinate(double lat, double lon)
{
    reset();
    place(GeoCoordinate(lat, lon), true);
    m_type = Point;
    update();
}

void SelectionPoint::setToGeocache(const QString &name)
{
    reset();
    // A geocache that is not valid leaves nothing selected, as reset() has already cleared the
    // type and texts; update() then sends the former coordinate again.
    selectGeocache(m_geocaches->geocache(name));
    update();
}

void SelectionPoint::setToLandmark(const QString &localId)
{
    reset();
    selectLandmark(m_landmarks->landmark(localId));
    update();
}

void SelectionPoint::setToGeoPosition(const QString &name)
{
    reset();
    selectSource(m_sources->getGeoPositionByName(name));
    update();
}

bool SelectionPoint::removeSelected()
{
    return m_type == LandmarkType && m_landmarks->removeLandmark(m_landmark);
}

float SelectionPoint::distanceTo(double lat, double lon) const
{
    return float(GeoCoordinate(lat, lon).distanceTo(m_coordinate));
}

float SelectionPoint::azimuthTo(double lat, double lon) const
{
    return m_coordinate.azimuthTo(lat, lon);
}

float SelectionPoint::azimuthFrom(double lat, double lon) const
{
    return GeoCoordinate(lat, lon).azimuthTo(m_coordinate);
}

bool SelectionPoint::setTarget()
{
    if (m_type == Nothing)
        return false;
    // A new target may alert again, even at the same place. The alert measures to the coordinate
    // copied here, so a target made from a source stays where the source was at this moment. The
    // id serves loadTarget() for the lookup; a Point needs none, and an id left from an earlier
    // target is not read for it.
    m_alerted = false;
    m_targetType = m_type;
    m_targetCoordinate = m_coordinate;
    m_targetPlaced = m_placed;
    if (m_type == Source)
        m_targetId = m_source->name();
    else if (m_type == LandmarkType)
        m_targetId = m_id;
    else if (m_type == GeocacheType)
        m_targetId = m_geocache.name();
    emit targetSet();
    return true;
}

// The lookup comes first, so that a target that is gone leaves the selection as it was.
bool SelectionPoint::loadTarget()
{
    if (m_targetType == Point) {
        reset();
        place(m_targetCoordinate, true);
        m_type = Point;
    } else if (m_targetType == Source) {
        AbstractGeoPosition *source = m_sources->getGeoPositionByName(m_targetId);
        if (!source)
            return false;
        reset();
        selectSource(source);
    } else if (m_targetType == LandmarkType) {
        const Landmark landmark = m_landmarks->landmark(m_targetId);
        if (!isSelectable(landmark))
            return false;
        reset();
        selectLandmark(landmark);
    } else if (m_targetType == GeocacheType) {
        const Geocache geocache = m_geocaches->geocache(m_targetId);
        if (!geocache.isValid())
            return false;
        reset();
        selectGeocache(geocache);
    } else {
        return false;
    }
    update();
    return true;
}

void SelectionPoint::clearTarget()
{
    m_targetType = Nothing;
    emit targetCleared();
}

// update() calls this too, so a new coordinate and a moved map reach the marker by the same path.
void SelectionPoint::processBoundsChange()
{
    const QPoint pixel = m_placed
        ? m_map->latLonToPixelCoordinate(m_coordinate.latitude(), m_coordinate.longitude())
        : QPoint(-1, -1);
    emit pixelPosChanged(pixel.x(), pixel.y());
}

void SelectionPoint::processOwnGeoPositionChange()
{
    if (m_targetAlert && m_targetType != Nothing && m_targetPlaced && !m_alerted
        && ownPositionKnown()) {
        const double distance = m_sources->distanceFromOwnGeoPositionTo(m_targetCoordinate);
        // The comparison is strict: at the default 300 m, a distance of 299.9 m raises the alert
        // and reports 299, while exactly 300 m does not. The flag is set before the signal, so
        // that a directly connected slot calling setTarget() keeps the flag it cleared.
        if (distance < m_targetAlertDistance) {
            m_alerted = true;
            emit targetReached(int(distance));
        }
    }
    update(true);
}

void SelectionPoint::onGeoPositionPositionChanged()
{
    placeAtSource();
    update();
}

void SelectionPoint::onGeoPositionDestroyed()
{
    // Cleared before reset(), which would otherwise call disconnect() on an object already being
    // destroyed; QObject drops those connections itself.
    m_source = nullptr;
    reset();
    update();
}

void SelectionPoint::reset()
{
    // Without this, signals of the former source would still reach the slots, and placeAtSource()
    // would read a null or different m_source. Selecting the same source again would also run each
    // slot twice.
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_type = Nothing;
    m_source = nullptr;
    m_geocache.clear();
    m_landmark = Landmark();
    m_id.clear();
    m_infoText.clear();
    m_extraInfo.clear();
    m_name.clear();
}

// A distance needs both ends: no own fix yet, or nothing selected, shows none.
void SelectionPoint::update(bool fromOwnPosition)
{
    if (ownPositionKnown() && m_placed) {
        const double distance = m_sources->distanceFromOwnGeoPositionTo(m_coordinate);
        emit infoTextChanged(m_infoText + QLatin1Char(' ') + kilometresText(distance));
    } else {
        emit infoTextChanged(m_infoText);
    }
    if (fromOwnPosition)
        return;
    emit coordinateChanged(m_coordinate.latitude(), m_coordinate.longitude());
    processBoundsChange();
}

// Running is not enough: before its first fix the own position is (0, 0).
bool SelectionPoint::ownPositionKnown() const
{
    const AbstractGeoPosition *own = m_sources->getOwnGeoPosition();
    return m_sources->ownGeoPositionEnabled() && own && own->coordinate().isValid();
}

void SelectionPoint::selectSource(AbstractGeoPosition *source)
{
    if (!source)
        return;
    m_type = Source;
    m_source = source;
    // Read at once, so that the update() that follows shows the source's last position without
    // waiting for its next signal.
    placeAtSource();
    m_infoText = source->name();
    m_extraInfo = source->info();
    connect(source, &QObject::destroyed, this, &SelectionPoint::onGeoPositionDestroyed);
    connect(source, &AbstractGeoPosition::positionChanged, this,
            &SelectionPoint::onGeoPositionPositionChanged);
}

void SelectionPoint::selectLandmark(const Landmark &landmark)
{
    m_landmark = landmark;
    if (!isSelectable(landmark))
        return;
    m_type = LandmarkType;
    m_id = landmark.localId();
    place(GeoCoordinate(landmark.coordinate.latitude(), landmark.coordinate.longitude()), true);
    m_infoText = landmark.name;
    m_extraInfo = landmark.description;
}

void SelectionPoint::selectGeocache(const Geocache &geocache)
{
    m_geocache = geocache;
    if (!geocache.isValid())
        return;
    m_type = GeocacheType;
    place(geocache.coordinate(), true);
    m_infoText = geocache.title();
    m_extraInfo = geocache.toHtml();
}

// Points, landmarks and caches on the equator or the prime meridian are places too; a source
// without a position reads (0, 0), which is none.
void SelectionPoint::place(const GeoCoordinate &coordinate, bool isPlace)
{
    m_coordinate = coordinate;
    m_placed = isPlace;
}

void SelectionPoint::placeAtSource()
{
    // Needs m_source to be set. Without a valid position the coordinate becomes (0, 0) and the
    // flag false, so the next update() sends no distance and hides the marker at (-1, -1).
    const GeoCoordinate position = m_source->coordinate();
    place(position, position.isValid());
}
