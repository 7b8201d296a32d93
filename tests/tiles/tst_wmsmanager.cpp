#include <QtTest>

class TestWMSManager : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TestWMSManager)
#include "tst_wmsmanager.moc"
