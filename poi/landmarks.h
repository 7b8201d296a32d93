#ifndef LANDMARKS_H
#define LANDMARKS_H

#include <QAbstractListModel>
#include <QString>

class GeoPositions;
class MapView;

// The list of landmarks in view. It reaches no landmark store yet; its on switch is real.
class Landmarks : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { PixelCoordinateRole = Qt::UserRole + 2, LocalIdRole = Qt::UserRole + 6 };

    Landmarks(MapView *map, GeoPositions *sources);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

public slots:
    bool enable();
    void disable();
    bool isEnabled();
    void updateLandmarks(bool useBoxFilter);
    void wait();

signals:
    void enabled();
    void disabled();
    void updateFinished(QString name, QString localId, bool success, QString error);
    void saveFinished(QString name, QString localId, bool success, QString error);
    void importFinished(QString filename, bool success, QString error);
    void exportFinished(QString filename, bool success, QString error);
    void removeFinished(bool success, QString error);

private:
    bool m_enabled = false;
};

#endif // LANDMARKS_H
