#include <QtTest>

class TestWMSClient : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TestWMSClient)
#include "tst_wmsclient.moc"
