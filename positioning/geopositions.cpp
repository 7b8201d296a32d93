/*
 * Keeps position sources as rows of a list model, creates them from a type text, stores them in a
 * settings file and passes their signals on under their names. A new source goes through addNew()
 * and add() to connectSource(); from then on a position change reaches relayPosition(), which
 * moves the map, announces the own position and refreshes rows, in that order. m_own and
 * m_followed are null or point into m_sources, and remove() clears them. Views see rows only while
 * m_enabled is set, which switchModel() changes. Distances and bearings are measured from m_own,
 * so its moves touch all rows.
 */
#include "positioning/geopositions.h"

#include "positioning/abstractgeoposition.h"
#include "positioning/geoposition.h"
#include "positioning/networkgeoposition.h"
#include "positioning/serialgeoposition.h"
#include "view/mapview.h"

#include <QFileInfo>

#include <cmath>
#include <memory>

namespace {

// The map shows a followed source this many pixels behind its centre along the course.
constexpr int FollowOffsetPixels = 200;

int truncatedOrZero(double value)
{
    return std::isfinite(value) && std::abs(value) < 2e9 ? int(value) : 0;
}

// These texts choose the class in createSource() and the keys in argumentKeysOf(), also for types
// read from the settings file. Changing one makes sources saved under the old text unknown.
const QString DeviceType = QStringLiteral("Device default");
const QString ReplayType = QStringLiteral("Simulation");
const QString SerialType = QStringLiteral("Serial data");
const QString NetworkType = QStringLiteral("Network");

// The keys under which a type's arguments are kept in the settings file, in argument order.
QStringList argumentKeysOf(const QString &type)
{
    if (type == DeviceType || type == ReplayType)
        return { QStringLiteral("filename") };
    if (type == SerialType)
        return SerialGeoPosition::argumentKeys();
    if (type == NetworkType)
        return NetworkGeoPosition::argumentKeys();
    return {};
}

QString textOf(const QVariantHash &entry, const QString &key)
{
    return entry.value(key).toString();
}

} // namespace

GeoPositions::GeoPositions(MapView *map, const QString &settingsFile,
                           QNetworkAccessManager *networkManager)
    : m_map(map)
    , m_networkManager(networkManager)
    , m_settingsFile(settingsFile, QStringLiteral("GPS sources"))
    , m_hasSettingsFile(!settingsFile.isEmpty())
{
    // m_loading keeps each restored source from writing the file, which would then hold only the
    // entries restored so far. noteLoaded() needs the finished list, since saveIfChanged()
    // compares with it later.
    if (m_hasSettingsFile) {
        m_loading = true;
        loadSettings();
        m_settingsFile.noteLoaded(savedEntries());
        m_loading = false;
    }
    // Nothing is connected while the program builds its objects; the user interface hears
    // this once the event loop runs.
    if (!m_settingsReport.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this] { emit settingsFileError(m_settingsReport); }, Qt::QueuedConnection);
    }
}

GeoPositions::~GeoPositions()
{
    qDeleteAll(m_sources);
}

bool GeoPositions::saveIfChanged(QString *failure)
{
    return (m_hasSettingsFile && m_settingsFile.stillHolds(savedEntries()))
        || saveSettings(failure);
}

bool GeoPositions::saveSettings(QString *failure)
{
    if (!m_hasSettingsFile)
        return true;
    QString notice;
    const bool saved = m_settingsFile.save(savedEntries(), &notice);
    // Queued, so that it comes after the answer of the call that saved.
    if (!notice.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, notice] { emit settingsFileError(notice); }, Qt::QueuedConnection);
    }
    if (!saved && failure)
        *failure = notice;
    return saved;
}

// What the user changes is kept at once: a crash or a kill loses nothing.
void GeoPositions::saveChanges()
{
    if (m_loading)
        return;
    m_settingsFile.markChanged();
    saveSettings();
}

QList<QVariantHash> GeoPositions::savedEntries() const
{
    QList<QVariantHash> entries;
    // Live sources come first in row order and kept entries after them, so the order can differ
    // from that of the file read at start.
    for (const AbstractGeoPosition *source : qAsConst(m_sources))
        entries.append(entryOf(source));
    return entries + m_keptEntries;
}

QVariantHash GeoPositions::entryOf(const AbstractGeoPosition *source) const
{
    QVariantHash entry { { QStringLiteral("name"), source->name() },
                         { QStringLiteral("type"), source->typeName() },
                         { QStringLiteral("color"), source->color() },
                         { QStringLiteral("useCompass"), source->compassInUse() } };
    // What is left out here reads back as a default in restore(): a missing argument as an empty
    // text, a missing ownGps as false.
    for (const auto &[value, key] : source->argumentPairs()) {
        if (!value.isEmpty())
            entry.insert(key, value);
    }
    if (source == m_own)
        entry.insert(QStringLiteral("ownGps"), true);
    return entry;
}

void GeoPositions::loadSettings()
{
    if (!m_settingsFile.load()) {
        m_settingsReport = m_settingsFile.errorString();
        return;
    }
    QStringList dropped;
    QStringList kept;
    // A refused entry is either kept, and so part of savedEntries(), or dropped, and then absent
    // from the next save. With "a" listed twice and an unknown type for "b", the report reads:
    // Sources not restored: a (Name already exists.). Sources kept for another build: b (Unknown
    // type.).
    for (const QVariantHash &entry : m_settingsFile.entries()) {
        const Refusal refusal = restore(entry);
        if (refusal == Refusal::None)
            continue;
        // The two-text form of arg() fills both places in one pass, so a name that itself contains
        // %2 stays as it is.
        const QString what = QStringLiteral("%1 (%2)").arg(textOf(entry, QStringLiteral("name")),
                                                           refusalText(refusal));
        if (isOfAnotherBuild(textOf(entry, QStringLiteral("type")), refusal)) {
            m_keptEntries.append(entry);
            kept.append(what);
        } else {
            dropped.append(what);
        }
    }
    if (!dropped.isEmpty())
        m_settingsReport
            = QStringLiteral("Sources not restored: %1.").arg(dropped.join(QStringLiteral("; ")));
    if (!kept.isEmpty()) {
        m_settingsReport += (m_settingsReport.isEmpty() ? QString() : QStringLiteral(" "))
            + QStringLiteral("Sources kept for another build: %1.")
                  .arg(kept.join(QStringLiteral("; ")));
    }
}

// A type this build cannot start (an unknown one, or a handset source where the platform has
// none) stays in the file for a build that can.
bool GeoPositions::isOfAnotherBuild(const QString &type, Refusal refusal)
{
    return refusal == Refusal::UnknownType || (type == DeviceType && refusal == Refusal::Unusable);
}

// None when the entry became a source.
GeoPositions::Refusal GeoPositions::restore(const QVariantHash &entry)
{
    const QString name = textOf(entry, QStringLiteral("name"));
    const QString type = textOf(entry, QStringLiteral("type"));
    if (name.isEmpty() || type.isEmpty())
        return Refusal::NoNameOrType;
    // The list may be shorter than two: a simulation has one key and an unknown type none. value()
    // then gives an empty key, where at() would be out of range.
    const QStringList keys = argumentKeysOf(type);
    return addNew(name, type, textOf(entry, keys.value(0)), textOf(entry, keys.value(1)),
                  textOf(entry, QStringLiteral("color")),
                  entry.value(QStringLiteral("ownGps")).toBool(),
                  entry.value(QStringLiteral("useCompass")).toBool());
}

QVariant GeoPositions::arguments(const QString &type) const
{
    if (type == DeviceType)
        return QStringList { QStringLiteral("Filename") };
    if (type == SerialType)
        return SerialGeoPosition::argumentNames();
    if (type == NetworkType)
        return NetworkGeoPosition::argumentNames();
    return QStringList();
}

// The unnamed fifth argument is ignored. addNew() is silent about a refusal, so that the loader
// can collect it in its report; here refuse() emits the failed addFinished(), while the successful
// one comes from add().
bool GeoPositions::newGeoPosition(const QString &name, const QString &type, const QString &arg,
                                  const QString &arg2, const QString &, const QString &color,
                                  bool ownGeoPos, bool useCompass)
{
    const Refusal refusal = addNew(name, type, arg, arg2, color, ownGeoPos, useCompass);
    return refusal == Refusal::None || refuse(name, refusal);
}

// A refused source is deleted at once.
GeoPositions::Refusal GeoPositions::addNew(const QString &name, const QString &type,
                                           const QString &arg, const QString &arg2,
                                           const QString &color, bool ownGeoPos, bool useCompass)
{
    if (name.isEmpty())
        return Refusal::NoName;
    // The pointer owns the new source until add() accepts it, so an early return deletes it. After
    // that the source belongs to m_sources, and without release() it would be deleted at the end
    // of this method while still in the list.
    std::unique_ptr<AbstractGeoPosition> source(createSource(name, type, arg, arg2, color));
    if (!source)
        return Refusal::UnknownType;
    const Refusal refusal = add(source.get(), ownGeoPos);
    if (refusal != Refusal::None)
        return refusal;
    // The compass is set before the save because entryOf() stores compassInUse().
    source.release()->useCompass(useCompass);
    saveChanges();
    return Refusal::None;
}

// The shorter forms from here on fill in what their callers leave out: no compass, no own source,
// green as the colour and empty arguments.
bool GeoPositions::newGeoPosition(const QString &name, const QString &type, const QString &arg,
                                  const QString &arg2, const QString &arg3, const QString &color,
                                  bool ownGeoPos)
{
    return newGeoPosition(name, type, arg, arg2, arg3, color, ownGeoPos, false);
}

bool GeoPositions::newGeoPosition(const QString &name, const QString &type, const QString &arg,
                                  const QString &arg2, const QString &arg3, const QString &color)
{
    return newGeoPosition(name, type, arg, arg2, arg3, color, false, false);
}

bool GeoPositions::newGeoPosition(const QString &name, const QString &type, const QString &arg,
                                  const QString &arg2, const QString &arg3)
{
    return newGeoPosition(name, type, arg, arg2, arg3, QStringLiteral("green"), false, false);
}

bool GeoPositions::newGeoPosition(const QString &name, const QString &type, const QString &arg,
                                  const QString &arg2)
{
    return newGeoPosition(name, type, arg, arg2, QString(), QStringLiteral("green"), false, false);
}

bool GeoPositions::newGeoPosition(const QString &name, const QString &type, const QString &arg)
{
    return newGeoPosition(name, type, arg, QString(), QString(), QStringLiteral("green"), false,
                          false);
}

// Null for a type not made here.
AbstractGeoPosition *GeoPositions::createSource(const QString &name, const QString &type,
                                                const QString &arg, const QString &arg2,
                                                const QString &color) const
{
    // GeoPosition's two-text constructor takes the colour second, the three-text one takes arg
    // before it, so leaving arg out picks the device form. Arguments a type has no use for are
    // dropped without a refusal.
    if (type == DeviceType)
        return new GeoPosition(name, color);
    if (type == ReplayType)
        return new GeoPosition(name, arg, color);
    if (type == SerialType)
        return new SerialGeoPosition(name, arg, color);
    if (type == NetworkType)
        return new NetworkGeoPosition(name, arg, arg2, m_networkManager, color);
    return nullptr;
}

int GeoPositions::rowCount(const QModelIndex &parent) const
{
    // With the model off the count is 0 whatever m_sources holds, so checkIndex() in data() turns
    // away every index as well.
    return parent.isValid() || !m_enabled ? 0 : m_sources.size();
}

QVariant GeoPositions::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const AbstractGeoPosition *source = m_sources.at(index.row());
    const GeoCoordinate position = source->coordinate();
    // Both the row's position and the own one must be known; otherwise distance and azimuth read
    // 0. The azimuth runs from the own source to the row's source, not back.
    const bool measurable = position.isValid() && ownPositionKnown();
    switch (role) {
    case CoordinateRole:
        // x is the longitude and y the latitude, the other way round from ownGeoPositionLatLon().
        return QPointF(position.longitude(), position.latitude());
    case PixelCoordinateRole:
        return pixelOf(position);
    case EtrsCoordinateRole: {
        const ProjectedPoint projected = position.toProjected(m_map ? m_map->epsg() : 0);
        return QPoint(truncatedOrZero(projected.easting), truncatedOrZero(projected.northing));
    }
    case NameRole:
        return source->name();
    case TypeRole:
        return source->typeName();
    case LogsRole:
        return QString(QLatin1String(""));
    case DistanceRole:
        return measurable ? position.distanceTo(m_own->coordinate()) : 0.0;
    case DirectionRole:
        return source->direction();
    case OwnGeoPositionRole:
        return source == m_own;
    case GeoPositionEnabledRole:
        return source->isRunning();
    case FixRole:
        return source->hasFix();
    case GeoPositionColorRole:
        return source->color();
    case AzimuthFromOwnGeoPosRole:
        return measurable ? m_own->coordinate().azimuthTo(position) : 0.0f;
    case InfoRole:
        return source->info();
    case UseCompassRole:
        return source->compassInUse();
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> GeoPositions::roleNames() const
{
    return { { CoordinateRole, "coordinate" },
             { PixelCoordinateRole, "pixelCoordinate" },
             { EtrsCoordinateRole, "etrsCoordinate" },
             { NameRole, "name" },
             { TypeRole, "type" },
             { LogsRole, "logs" },
             { DistanceRole, "distance" },
             { DirectionRole, "direction" },
             { OwnGeoPositionRole, "ownGeoPosition" },
             { GeoPositionEnabledRole, "geoPositionEnabled" },
             { FixRole, "fix" },
             { GeoPositionColorRole, "geoPositionColor" },
             { AzimuthFromOwnGeoPosRole, "azimuthFromOwnGeoPos" },
             { InfoRole, "info" },
             { UseCompassRole, "useCompass" } };
}

AbstractGeoPosition *GeoPositions::getGeoPositionByName(const QString &name) const
{
    for (AbstractGeoPosition *source : m_sources) {
        if (source->name() == name)
            return source;
    }
    return nullptr;
}

bool GeoPositions::enable()
{
    if (m_enabled)
        return false;
    switchModel(true);
    return true;
}

// Only the rows and the map connection go. No source is stopped, and one still running goes on
// moving the map and announcing the own position through relayPosition().
void GeoPositions::disable()
{
    if (m_enabled)
        switchModel(false);
}

// An empty list counts as none running, so it switches the model off too.
void GeoPositions::disableIfNoneEnabled()
{
    if (allGeoPositionsDisabled())
        disable();
}

QStringList GeoPositions::types() const
{
    QStringList kinds = AbstractGeoPosition::types();
    if (geoPositionWithTypeExists(QStringLiteral("Device default")))
        kinds.removeAll(QStringLiteral("Device default"));
    return kinds;
}

QString GeoPositions::nmeaPosition(const QString &geoPosName) const
{
    const AbstractGeoPosition *source
        = geoPosName.isEmpty() ? nullptr : getGeoPositionByName(geoPosName);
    return source ? source->nmeaPosition() : QString();
}

bool GeoPositions::addGeoPosition(AbstractGeoPosition *pos, bool ownGeoPos)
{
    // A refused source stays with the caller: unlike addNew(), this path does not delete it.
    const Refusal refusal = add(pos, ownGeoPos);
    return refusal == Refusal::None || refuse(pos ? pos->name() : QString(), refusal);
}

// Takes the source unless it is refused.
GeoPositions::Refusal GeoPositions::add(AbstractGeoPosition *pos, bool ownGeoPos)
{
    // QML may hand in null.
    if (!pos || !pos->isValid())
        return Refusal::Unusable;
    // Relayed signals and lookups tell sources apart by name, so names must be unique. The same
    // test stops one object from being added twice.
    if (getGeoPositionByName(pos->name()))
        return Refusal::NameTaken;
    if (ownGeoPos && m_own)
        return Refusal::OwnTaken;
    const int row = m_sources.size();
    if (m_enabled)
        beginInsertRows(QModelIndex(), row, row);
    // m_own is set between begin and end, so that a view reading the new row at endInsertRows()
    // already finds it marked as the own one.
    m_sources.append(pos);
    if (ownGeoPos)
        m_own = pos;
    if (m_enabled)
        endInsertRows();
    if (ownGeoPos) {
        // A second own source is refused above, so there was none until now and the other rows
        // read 0 for distance and azimuth; they have to be read again.
        remeasureRows();
        emit ownGeoPositionSourceChanged(pos->hasFix());
        emit ownGeoPositionStateChanged(pos->isRunning());
    }
    connectSource(pos);
    emit addFinished(pos->name(), true, QString());
    return Refusal::None;
}

bool GeoPositions::addGeoPosition(AbstractGeoPosition *pos)
{
    return addGeoPosition(pos, false);
}

bool GeoPositions::removeGeoPosition(AbstractGeoPosition *pos)
{
    const int row = m_sources.indexOf(pos);
    return row >= 0 && remove(row);
}

bool GeoPositions::remove(int index)
{
    if (!isRow(index))
        return false;
    if (m_enabled)
        beginRemoveRows(QModelIndex(), index, index);
    AbstractGeoPosition *source = m_sources.takeAt(index);
    m_started.removeAll(source);
    if (m_enabled)
        endRemoveRows();
    // Must come after endRemoveRows(), which would be skipped if m_enabled were already false. The
    // list is empty by now, so switchModel() has no rows to take away and just changes the flag.
    if (m_sources.isEmpty())
        disable();
    if (source == m_own) {
        // Cleared before remeasuring, so that the rows left read distance and azimuth as 0 instead
        // of measuring from the removed source.
        m_own = nullptr;
        remeasureRows();
        emit ownGeoPositionSourceChanged(false);
        emit ownGeoPositionStateChanged(false);
    }
    if (source == m_followed)
        disableFollowing();
    // Later signals of the source must not reach the lambdas of connectSource(), which hold it as
    // a plain pointer. deleteLater() allows a removal from within a slot of the source's own
    // signal.
    disconnect(source, nullptr, this, nullptr);
    emit removeFinished(source->name(), true);
    source->deleteLater();
    saveChanges();
    return true;
}

bool GeoPositions::geoPositionWithTypeExists(const QString &type) const
{
    for (const AbstractGeoPosition *source : m_sources) {
        if (source->typeName() == type)
            return true;
    }
    return false;
}

bool GeoPositions::allGeoPositionsDisabled() const
{
    for (const AbstractGeoPosition *source : m_sources) {
        if (source->isRunning())
            return false;
    }
    return true;
}

// The new own source's state and position are announced, so that the button and the speed
// shown are the new source's.
bool GeoPositions::setToOwnGeoPosition(int index)
{
    if (!isRow(index))
        return false;
    m_own = m_sources.at(index);
    // Which row is the own one, and every distance and bearing.
    allRowsChanged({ OwnGeoPositionRole, DistanceRole, AzimuthFromOwnGeoPosRole });
    emit ownGeoPositionSourceChanged(m_own->hasFix());
    emit ownGeoPositionStateChanged(m_own->isRunning());
    announceOwnPosition();
    // The ownGps mark now belongs to another entry.
    saveChanges();
    return true;
}

void GeoPositions::centerToOwnGeoPosition()
{
    if (ownGeoPositionEnabled() && m_map)
        m_map->setCenterToGeoCoordinate(m_own->coordinate(), 0, 0);
}

bool GeoPositions::enableOwnGeoPosition()
{
    return m_own && enableGeoPosition(m_sources.indexOf(m_own));
}

bool GeoPositions::disableOwnGeoPosition()
{
    return m_own && disableGeoPosition(m_sources.indexOf(m_own));
}

bool GeoPositions::ownGeoPositionEnabled() const
{
    return m_own && m_own->isRunning();
}

bool GeoPositions::followOwnGeoPosition()
{
    if (!m_own)
        return false;
    // Only the target is set; the map moves when relayPosition() next runs for this source.
    // follow() works the same way.
    m_followed = m_own;
    emit followingStateChanged(m_own->name(), true, true);
    return true;
}

QPointF GeoPositions::ownGeoPositionLatLon() const
{
    if (!m_own)
        return QPointF();
    const GeoCoordinate position = m_own->coordinate();
    return QPointF(position.latitude(), position.longitude());
}

double GeoPositions::distanceFromOwnGeoPositionTo(const GeoCoordinate &coord) const
{
    // 0 is also the answer when there is no own source, or when it is stopped or has no position
    // yet.
    return ownPositionKnown() ? coord.distanceTo(m_own->coordinate()) : 0.0;
}

double GeoPositions::distanceFromOwnGeoPositionToLatLon(double lat, double lon) const
{
    return distanceFromOwnGeoPositionTo(GeoCoordinate(lat, lon));
}

float GeoPositions::azimuthFromOwnGeoPositionTo(const GeoCoordinate &coord) const
{
    return ownPositionKnown() ? m_own->coordinate().azimuthTo(coord) : 0.0f;
}

float GeoPositions::azimuthFromOwnGeoPositionToLatLon(double lat, double lon) const
{
    return ownPositionKnown() ? m_own->coordinate().azimuthTo(lat, lon) : 0.0f;
}

bool GeoPositions::enableGeoPosition(int index)
{
    if (!isRow(index))
        return false;
    AbstractGeoPosition *source = m_sources.at(index);
    // A failed start changes nothing here. For a source not started before, an error raised inside
    // start() finds it absent from m_started, so sourceFailed() reports the error without
    // announcing a stop.
    if (!source->start())
        return false;
    if (!m_started.contains(source))
        m_started.append(source);
    // The rows must be there before relayPosition(), whose rowChanged() does nothing while the
    // model is off.
    if (!m_enabled)
        switchModel(true);
    relayPosition(source);
    if (source == m_own)
        emit ownGeoPositionStateChanged(source->isRunning());
    return true;
}

bool GeoPositions::disableGeoPosition(int index)
{
    if (!isRow(index))
        return false;
    AbstractGeoPosition *source = m_sources.at(index);
    if (!source->stop())
        return false;
    // Taken out so that a later error of the stopped source is not announced as another stop.
    m_started.removeAll(source);
    relayPosition(source);
    if (source == m_own)
        emit ownGeoPositionStateChanged(source->isRunning());
    // Comes last, so that views hear of the row's change before the rows go. With two sources
    // running, stopping the first leaves the model on and stopping the second turns it off.
    disableIfNoneEnabled();
    return true;
}

bool GeoPositions::useCompass(int index, bool use)
{
    return isRow(index) && m_sources.at(index)->useCompass(use);
}

bool GeoPositions::follow(int index)
{
    if (!isRow(index))
        return false;
    m_followed = m_sources.at(index);
    emit followingStateChanged(m_followed->name(), true, m_followed == m_own);
    return true;
}

void GeoPositions::disableFollowing()
{
    // The signal goes out even when no source was followed.
    m_followed = nullptr;
    emit followingStateChanged(QString(), false, false);
}

void GeoPositions::setColor(int index, const QString &color)
{
    if (!isRow(index))
        return;
    m_sources.at(index)->setColor(color);
    rowChanged(m_sources.at(index));
    saveChanges();
}

void GeoPositions::processBoundsChange()
{
    // Pixel positions depend on the map's view and projected ones on its epsg(), so both can go
    // stale although no source has moved. switchModel() keeps this connected to the map only while
    // the model is on.
    if (m_own)
        emit ownGeoPositionPixelPosChanged(pixelOf(m_own->coordinate()));
    allRowsChanged({ PixelCoordinateRole, EtrsCoordinateRole });
}

bool GeoPositions::refuse(const QString &name, Refusal refusal)
{
    emit addFinished(name, false, refusalText(refusal));
    return false;
}

QString GeoPositions::refusalText(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None:
        break;
    case Refusal::NoNameOrType:
        return QStringLiteral("No name or type.");
    case Refusal::NoName:
        return QStringLiteral("Name is not set.");
    case Refusal::UnknownType:
        return QStringLiteral("Unknown type.");
    case Refusal::Unusable:
        return QStringLiteral("Unknown error.");
    case Refusal::NameTaken:
        return QStringLiteral("Name already exists.");
    case Refusal::OwnTaken:
        return QStringLiteral("Own GPS already set.");
    }
    return QString();
}

void GeoPositions::connectSource(AbstractGeoPosition *source)
{
    connect(source, &AbstractGeoPosition::positionChanged, this,
            [this, source] { relayPosition(source); });
    connect(source, &AbstractGeoPosition::gotFix, this, [this, source] {
        emit gotFix(source->name(), source == m_own);
        rowChanged(source);
    });
    connect(source, &AbstractGeoPosition::newMessage, this, [this, source] {
        rowChanged(source);
        emit gotMessage(source->name(), source->lastMessage());
    });
    connect(source, &AbstractGeoPosition::error, this, [this, source] { sourceFailed(source); });
    connect(source, &AbstractGeoPosition::statusChanged, this,
            [this, source] { emit statusChanged(source->name(), source->statusString()); });
}

// A source that stopped itself (a serial device gone) is shown and announced as stopped, as
// if it had been stopped here.
void GeoPositions::sourceFailed(AbstractGeoPosition *source)
{
    emit error(source->name(), source->errorString());
    // removeAll() returns 1 or 0, as enableGeoPosition() enters a source only once. 0 means that
    // the source was not started here or that its stop is already dealt with, so several errors in
    // a row announce one stop.
    if (source->isRunning() || !m_started.removeAll(source))
        return;
    relayPosition(source);
    if (source == m_own)
        emit ownGeoPositionStateChanged(false);
    disableIfNoneEnabled();
}

// Views see every source come in or go.
void GeoPositions::switchModel(bool on)
{
    // Callers test m_enabled first: switching on twice would connect boundsChanged twice and
    // insert the same rows again.
    if (m_map && on)
        connect(m_map, &MapView::boundsChanged, this, &GeoPositions::processBoundsChange);
    else if (m_map)
        disconnect(m_map, &MapView::boundsChanged, this, &GeoPositions::processBoundsChange);
    const int last = m_sources.size() - 1;
    // An empty list has no row range to announce, so only the flag changes. Otherwise it changes
    // between begin and end because rowCount() depends on it: with 3 sources, rows 0 to 2 are
    // inserted and the count goes from 0 to 3.
    if (last < 0) {
        m_enabled = on;
    } else if (on) {
        beginInsertRows(QModelIndex(), 0, last);
        m_enabled = true;
        endInsertRows();
    } else {
        beginRemoveRows(QModelIndex(), 0, last);
        m_enabled = false;
        endRemoveRows();
    }
}

void GeoPositions::relayPosition(AbstractGeoPosition *source)
{
    // A slot on an earlier signal may have removed the source, which then lives on until its
    // deferred deletion but no longer counts.
    if (!m_sources.contains(source))
        return;
    // The map moves first, so that the pixel position announced below is asked for after the move.
    if (source == m_followed)
        recentreOn(source);
    if (source == m_own) {
        announceOwnPosition();
        remeasureRows();
    }
    rowChanged(source);
}

// Every row's distance and bearing are measured from the own position.
void GeoPositions::remeasureRows()
{
    allRowsChanged({ DistanceRole, AzimuthFromOwnGeoPosRole });
}

// Views hold no rows while the model is off.
void GeoPositions::allRowsChanged(const QVector<int> &roles)
{
    if (m_enabled && !m_sources.isEmpty())
        emit dataChanged(index(0), index(m_sources.size() - 1), roles);
}

// A source without a course is recentred on its position; an unset position (right after a
// start or a stop) leaves the map where it is.
void GeoPositions::recentreOn(const AbstractGeoPosition *source)
{
    const GeoCoordinate position = source->coordinate();
    if (!m_map || !position.isValid())
        return;
    // A negative direction stands for no course. With a course of 90.7 the map gets the offset 200
    // and the angle 90, the fraction being cut off.
    if (source->direction() < 0)
        m_map->setCenterToGeoCoordinate(position, 0, 0);
    else
        m_map->setCenterToGeoCoordinate(position, FollowOffsetPixels, int(source->direction()));
}

void GeoPositions::announceOwnPosition()
{
    // m_own must not be null here; both callers make sure of it.
    const GeoCoordinate position = m_own->coordinate();
    emit ownGeoPositionChanged(position.latitude(), position.longitude(), m_own->direction(),
                               m_own->speed(), m_own->compassInUse());
    emit ownGeoPositionPixelPosChanged(pixelOf(position));
}

// Views hold no rows while the model is off.
void GeoPositions::rowChanged(AbstractGeoPosition *source)
{
    // No roles are named in the signal, so a view takes the whole row as changed. A source no
    // longer in the list gives row -1 and no signal.
    const int row = m_sources.indexOf(source);
    if (m_enabled && row >= 0)
        emit dataChanged(index(row), index(row));
}

bool GeoPositions::ownPositionKnown() const
{
    // A stopped own source counts as unknown even if it still holds a position. True also means
    // that m_own is not null, which callers rely on when they use it.
    return ownGeoPositionEnabled() && m_own->coordinate().isValid();
}

QPoint GeoPositions::pixelOf(const GeoCoordinate &coord) const
{
    // Without a map there are no pixels to give, and (-1, -1) is returned in their place.
    return m_map ? m_map->geoCoordinateToPixelCoordinate(coord) : QPoint(-1, -1);
}
