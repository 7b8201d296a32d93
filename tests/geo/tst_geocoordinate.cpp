#include <QtTest>

class TestGeoCoordinate : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TestGeoCoordinate)
#include "tst_geocoordinate.moc"
