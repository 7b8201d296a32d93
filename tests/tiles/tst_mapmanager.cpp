#include <QtTest>

class TestMapManager : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TestMapManager)
#include "tst_mapmanager.moc"
