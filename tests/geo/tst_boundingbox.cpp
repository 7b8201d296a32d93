#include <QtTest>

class TestBoundingBox : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TestBoundingBox)
#include "tst_boundingbox.moc"
