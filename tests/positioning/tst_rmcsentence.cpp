#include "positioning/rmcsentence.h"

#include <QtTest>

class tst_RmcSentence : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(tst_RmcSentence)
#include "tst_rmcsentence.moc"
