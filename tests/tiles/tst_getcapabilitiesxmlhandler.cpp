#include <QtTest>

class TestGetCapabilitiesXMLHandler : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TestGetCapabilitiesXMLHandler)
#include "tst_getcapabilitiesxmlhandler.moc"
