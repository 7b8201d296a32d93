#ifndef GEOPOSITIONFORWARDS_H
#define GEOPOSITIONFORWARDS_H

#include <QAbstractListModel>
#include <QString>

class GeoPositions;
class QNetworkAccessManager;

// The list of position forwards. It holds no forward and reads and writes no file yet.
class GeoPositionForwards : public QAbstractListModel
{
    Q_OBJECT

public:
    GeoPositionForwards(GeoPositions *sources, const QString &settingsFile,
                        QNetworkAccessManager *networkManager);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // Writes the settings file; called at quit while every source still exists.
    void saveSettings();

signals:
    void error(QString name, QString error);
    void disabled(QString name);
};

#endif // GEOPOSITIONFORWARDS_H
