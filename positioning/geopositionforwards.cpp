/*
 * Holds position forwards as rows of a list model and keeps them in step with a settings file. A
 * forward comes in through newForward(), which looks up its source by name, and addForward(),
 * which checks it, appends the row, connects its error signal and saves. loadSettings() sends file
 * entries down the same path, with m_loading holding back the saves. Writing and comparing both
 * start from savedEntries(), which joins the live forwards with the entries kept for absent
 * sources. A forward's error reaches forwardFailed(), which may end in remove().
 */
#include "positioning/geopositionforwards.h"

#include "positioning/abstractgeoposition.h"
#include "positioning/geopositionforward.h"
#include "positioning/geopositions.h"

namespace {

const QString NameKey = QStringLiteral("name");
const QString SourceKey = QStringLiteral("gpsSourceName");

// A key missing from the entry gives an empty text, which is also how an argument left out by
// entryOf() comes back.
QString textOf(const QVariantHash &entry, const QString &key)
{
    return entry.value(key).toString();
}

} // namespace

GeoPositionForwards::GeoPositionForwards(GeoPositions *sources, const QString &settingsFile,
                                         QNetworkAccessManager *networkManager)
    : m_sources(sources)
    , m_networkManager(networkManager)
    , m_settingsFile(settingsFile, QStringLiteral("GPS forwards"))
    , m_hasSettingsFile(!settingsFile.isEmpty())
{
    // m_loading stays set throughout because each restored forward would otherwise save a list
    // holding only part of the entries. noteLoaded() gets the list as it stands after loading, and
    // saveIfChanged() later compares with that.
    if (m_hasSettingsFile) {
        m_loading = true;
        loadSettings();
        m_settingsFile.noteLoaded(savedEntries());
        m_loading = false;
    }
}

GeoPositionForwards::~GeoPositionForwards()
{
    qDeleteAll(m_forwards);
}

QVariant GeoPositionForwards::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const GeoPositionForward *forward = m_forwards.at(index.row());
    switch (role) {
    case NameRole:
        return forward->name();
    case TypeRole:
        return QStringLiteral("type");
    case LogsRole:
        return QString(QLatin1String(""));
    case ForwardEnabledRole:
        return forward->isEnabled();
    case InfoRole:
        return forward->info();
    case ArgumentNamesRole:
        return GeoPositionForward::argumentNames();
    case ArgumentValuesRole:
        return forward->argumentValues();
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> GeoPositionForwards::roleNames() const
{
    return { { NameRole, "name" },
             { TypeRole, "type" },
             { LogsRole, "logs" },
             { ForwardEnabledRole, "forwardEnabled" },
             { InfoRole, "info" },
             { ArgumentNamesRole, "argumentNames" },
             { ArgumentValuesRole, "argumentValues" } };
}

int GeoPositionForwards::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_forwards.size();
}

bool GeoPositionForwards::newForward(const QString &name, const QString &geoPosName,
                                     const QString &arg, const QString &arg2)
{
    AbstractGeoPosition *source = m_sources ? m_sources->getGeoPositionByName(geoPosName) : nullptr;
    if (!source)
        return refuse(name, Refusal::SourceMissing);
    return addForward(new GeoPositionForward(name, source, arg, arg2, m_networkManager));
}

bool GeoPositionForwards::newForward(const QString &name, const QString &geoPosName,
                                     const QString &arg)
{
    return newForward(name, geoPosName, arg, QString());
}

bool GeoPositionForwards::addForward(GeoPositionForward *forward)
{
    // QML may hand in null.
    if (!forward || !forward->isValid())
        return refuse(forward, Refusal::Unusable);
    if (hasName(forward->name()))
        return refuse(forward, Refusal::NameTaken);
    const int row = m_forwards.size();
    beginInsertRows(QModelIndex(), row, row);
    m_forwards.append(forward);
    endInsertRows();
    // Going from no forward to one switches the list on; adding a second leaves m_enabled as
    // enable() or disable() last set it.
    if (m_forwards.size() == 1)
        m_enabled = true;
    // The lambda holds a plain pointer, so remove() must cut this connection before the forward is
    // deleted.
    connect(forward, &GeoPositionForward::error, this, [this, forward] { forwardFailed(forward); });
    emit addFinished(forward->name(), true, QString());
    saveChanges();
    return true;
}

bool GeoPositionForwards::refuse(GeoPositionForward *forward, Refusal refusal)
{
    // Copied before the delete, since name() returns a reference into the forward.
    const QString name = forward ? forward->name() : QString();
    delete forward;
    return refuse(name, refusal);
}

bool GeoPositionForwards::refuse(const QString &name, Refusal refusal)
{
    emit addFinished(name, false, refusalText(refusal));
    return false;
}

QString GeoPositionForwards::refusalText(Refusal refusal)
{
    switch (refusal) {
    case Refusal::SourceMissing:
        return QStringLiteral("GPS source wasn't found.");
    case Refusal::Unusable:
        return QStringLiteral("Unknown error.");
    case Refusal::NameTaken:
        return QStringLiteral("Name already exists.");
    }
    return QString();
}

bool GeoPositionForwards::hasName(const QString &name) const
{
    for (const GeoPositionForward *forward : m_forwards) {
        if (forward->name() == name)
            return true;
    }
    return false;
}

// A pointer that is not in the list, null included, gives index -1, which remove() answers with a
// failed removeFinished().
bool GeoPositionForwards::removeForward(GeoPositionForward *forward)
{
    return remove(m_forwards.indexOf(forward));
}

bool GeoPositionForwards::remove(int index)
{
    if (!isRow(index)) {
        emit removeFinished(QString(), false);
        return false;
    }
    // The row leaves the model first, so a slot on removeFinished() already sees the shorter list.
    // The connection is cut before the forward is stopped, so that nothing it emits then can reach
    // forwardFailed() and start a second removal.
    beginRemoveRows(QModelIndex(), index, index);
    GeoPositionForward *forward = m_forwards.takeAt(index);
    endRemoveRows();
    disconnect(forward, nullptr, this, nullptr);
    // Ends its sending now; the object goes once the signal that may have led here is over.
    forward->disableForwarding();
    emit removeFinished(forward->name(), true);
    forward->deleteLater();
    saveChanges();
    return true;
}

bool GeoPositionForwards::enableForward(int index)
{
    if (!isRow(index) || !m_forwards.at(index)->enableForwarding())
        return false;
    enabledChanged(index, index);
    return true;
}

bool GeoPositionForwards::disableForward(int index)
{
    if (!isRow(index))
        return false;
    m_forwards.at(index)->disableForwarding();
    enabledChanged(index, index);
    return true;
}

void GeoPositionForwards::enabledChanged(int first, int last)
{
    emit dataChanged(index(first), index(last), { ForwardEnabledRole });
}

// The rows are the same in both states.
bool GeoPositionForwards::enable()
{
    if (m_enabled)
        return false;
    m_enabled = true;
    return true;
}

void GeoPositionForwards::disable()
{
    if (!m_enabled)
        return;
    // Forwards are stopped one by one, but views get a single dataChanged() for the range: rows 0
    // to 2 for three forwards. An empty list has no last row, hence the test below.
    for (GeoPositionForward *forward : qAsConst(m_forwards))
        forward->disableForwarding();
    m_enabled = false;
    if (!m_forwards.isEmpty())
        enabledChanged(0, m_forwards.size() - 1);
}

void GeoPositionForwards::forwardFailed(GeoPositionForward *forward)
{
    // The error goes out while the forward is still in the list. If its source was destroyed, the
    // forward is then removed, and the save in remove() takes it out of the file too.
    emit error(forward->name(), forward->errorString());
    if (forward->errorCode() == GeoPositionForward::SourceDestroyed)
        removeForward(forward);
}

void GeoPositionForwards::loadSettings()
{
    if (!m_settingsFile.load()) {
        // Nothing is connected while the program builds its objects.
        tellLater(m_settingsFile.errorString());
        return;
    }
    // An entry without a name or source name is skipped, one whose source is absent is kept for
    // savedEntries(), and the others become forwards. newForward() can still refuse one, such as a
    // second entry of the same name; that entry is not among those written at the next save.
    for (const QVariantHash &entry : m_settingsFile.entries()) {
        const QString name = textOf(entry, NameKey);
        const QString sourceName = textOf(entry, SourceKey);
        if (name.isEmpty() || sourceName.isEmpty())
            continue;
        const QStringList keys = GeoPositionForward::argumentKeys();
        const bool sourceThere = m_sources && m_sources->getGeoPositionByName(sourceName);
        if (!sourceThere)
            m_keptEntries.append(entry);
        else
            newForward(name, sourceName, textOf(entry, keys.at(0)), textOf(entry, keys.at(1)));
    }
}

QList<QVariantHash> GeoPositionForwards::savedEntries() const
{
    QList<QVariantHash> entries;
    // entryOf() reads the source's name, so a forward whose source is null must be passed over.
    for (const GeoPositionForward *forward : qAsConst(m_forwards)) {
        if (forward->source())
            entries.append(entryOf(forward));
    }
    // A kept entry whose name has been taken since would be refused at the next start.
    for (const QVariantHash &entry : qAsConst(m_keptEntries)) {
        if (!hasName(textOf(entry, NameKey)))
            entries.append(entry);
    }
    return entries;
}

bool GeoPositionForwards::saveIfChanged(QString *failure)
{
    return (m_hasSettingsFile && m_settingsFile.stillHolds(savedEntries()))
        || saveSettings(failure);
}

bool GeoPositionForwards::saveSettings(QString *failure)
{
    if (!m_hasSettingsFile)
        return true;
    QString notice;
    const bool saved = m_settingsFile.save(savedEntries(), &notice);
    if (!notice.isEmpty())
        tellLater(notice);
    if (!saved && failure)
        *failure = notice;
    return saved;
}

// What the user changes is kept at once: a crash or a kill loses nothing.
void GeoPositionForwards::saveChanges()
{
    if (m_loading)
        return;
    // Comes before the save: a file that was not ours at start is written only once a change is on
    // record.
    m_settingsFile.markChanged();
    saveSettings();
}

// Queued, so that it comes after the answer of the call that saved, or once the event loop
// runs.
void GeoPositionForwards::tellLater(const QString &message)
{
    QMetaObject::invokeMethod(
        this, [this, message] { emit settingsFileError(message); }, Qt::QueuedConnection);
}

QVariantHash GeoPositionForwards::entryOf(const GeoPositionForward *forward) const
{
    // The pairs come as (value, key), the reverse of what insert() takes. Empty values are left
    // out: with one of two arguments filled, the entry has 3 keys.
    QVariantHash entry { { NameKey, forward->name() }, { SourceKey, forward->source()->name() } };
    for (const auto &[value, key] : forward->argumentPairs()) {
        if (!value.isEmpty())
            entry.insert(key, value);
    }
    return entry;
}
