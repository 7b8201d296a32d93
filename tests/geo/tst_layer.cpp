#include <QtTest>

class TestLayer : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TestLayer)
#include "tst_layer.moc"
