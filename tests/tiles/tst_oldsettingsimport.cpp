#include <QtTest>

class TestOldSettingsImport : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TestOldSettingsImport)
#include "tst_oldsettingsimport.moc"
