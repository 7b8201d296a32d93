#ifndef GEOPOSITIONFORWARDS_H
#define GEOPOSITIONFORWARDS_H

#include "positioning/geopositionsfile.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QVariantHash>

class GeoPositionForward;
class GeoPositions;
class QNetworkAccessManager;

// The list of position forwards: it makes them for sources it finds by name in the source
// list, owns them, relays their errors with their names and keeps them in "gps_forwards.ini".
// Every forward starts disabled. An entry of the file whose source is missing is written back
// as it was, so a source list that failed to load costs no forward. GUI thread only.
class GeoPositionForwards : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        TypeRole,
        LogsRole,
        ForwardEnabledRole,
        InfoRole,
        ArgumentNamesRole,
        ArgumentValuesRole,
    };

    // Without a file name nothing is read or written. The sources must outlive this list.
    GeoPositionForwards(GeoPositions *sources, const QString &settingsFile,
                        QNetworkAccessManager *networkManager);
    // Deletes the forwards directly; the file is written by saveSettings() only.
    ~GeoPositionForwards() override;

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Writes the settings file, unless it could not be read at start, or was not ours and the
    // user has changed nothing since. A forward added or removed is saved at once. False when the
    // file could not be written; it then stays as it was, and `failure` (if given) gets which file
    // and why.
    bool saveSettings(QString *failure = nullptr);
    // At quit, while every source still exists: saveSettings, unless the list is as the file gave
    // it (or as last saved), so that a file unchanged in this run keeps its bytes.
    bool saveIfChanged(QString *failure);
    const QList<GeoPositionForward *> &forwards() const { return m_forwards; }

public slots:
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    bool newForward(const QString &name, const QString &geoPosName, const QString &arg,
                    const QString &arg2);
    bool newForward(const QString &name, const QString &geoPosName, const QString &arg);
    // Takes the forward on success; a refused one is deleted.
    bool addForward(GeoPositionForward *forward);
    bool removeForward(GeoPositionForward *forward);
    bool remove(int index);
    bool enableForward(int index);
    bool disableForward(int index);
    bool enable();
    void disable();
    bool enabled() const { return m_enabled; }

signals:
    void addFinished(QString name, bool success, QString error);
    void removeFinished(QString name, bool success);
    void error(QString name, QString error);
    void disabled(QString name);
    // The file could not be read at start, a broken one was moved aside or a save failed;
    // queued.
    void settingsFileError(QString error);

private:
    // Why a forward was not added; its text is made only where it is reported.
    enum class Refusal { SourceMissing, Unusable, NameTaken };

    static QString refusalText(Refusal refusal);
    void loadSettings();
    void saveChanges();
    void tellLater(const QString &message);
    QList<QVariantHash> savedEntries() const;
    QVariantHash entryOf(const GeoPositionForward *forward) const;
    // Deletes the refused forward at once.
    bool refuse(GeoPositionForward *forward, Refusal refusal);
    bool refuse(const QString &name, Refusal refusal);
    bool hasName(const QString &name) const;
    bool isRow(int index) const { return index >= 0 && index < m_forwards.size(); }
    void forwardFailed(GeoPositionForward *forward);
    void enabledChanged(int first, int last);

    GeoPositions *m_sources = nullptr;
    QNetworkAccessManager *m_networkManager = nullptr;
    GeoPositionsFile m_settingsFile;
    bool m_hasSettingsFile = false;
    bool m_loading = false;
    // Entries whose source was not there at start, written back as they were.
    QList<QVariantHash> m_keptEntries;
    bool m_enabled = false;
    QList<GeoPositionForward *> m_forwards;
};

#endif // GEOPOSITIONFORWARDS_H
