#ifndef GEOCACHES_H
#define GEOCACHES_H

#include <QAbstractListModel>
#include <QString>

class GeoPositions;
class MapView;

// The list of geocaches in view, read from the other program's database. It reads no cache
// yet; its on switch (only with the database present) and its filter flag are real.
class Geocaches : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        PixelCoordinateRole = Qt::UserRole + 2,
        NameRole = Qt::UserRole + 4,
        FoundRole = Qt::UserRole + 6,
        TypeRole,
    };

    Geocaches(MapView *map, GeoPositions *sources, const QString &databasePath);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool showOnlyUnfound() const { return m_onlyUnfound; }

public slots:
    bool databaseExists();
    bool enable();
    void disable();
    bool isEnabled();
    void switchShowOnlyUnfound();
    void sortByDistance();
    void wait();

signals:
    void enabled();
    void disabled();

private:
    QString m_databasePath;
    bool m_enabled = false;
    bool m_onlyUnfound = false;
};

#endif // GEOCACHES_H
