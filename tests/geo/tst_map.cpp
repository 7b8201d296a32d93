#include <QtTest>

class TestMap : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TestMap)
#include "tst_map.moc"
