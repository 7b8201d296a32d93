#include <QtTest>

class TestMapTile : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TestMapTile)
#include "tst_maptile.moc"
