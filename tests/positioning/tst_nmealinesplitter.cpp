/*
 * Hands a row's chunks one after another to a single splitter, gathers the lines each feed()
 * returns, adds what finish() still has to give, and compares the list with the expected lines.
 */
#include "positioning/nmealinesplitter.h"

#include <QtTest>

class tst_NmeaLineSplitter : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
};

void tst_NmeaLineSplitter::lines_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("lines");

    const QByteArray overlong(NmeaLineSplitter::MaxLineBytes + 1, 'G');
    // Only the line feed is taken off: the carriage return stays, so the first line is expected as
    // "$GPRMC,1\r".
    QTest::newRow("a line cut between chunks")
        << QList<QByteArray> { "$GPR", "MC,1\r\n$GP", "GGA\n" }
        << QList<QByteArray> { "$GPRMC,1\r", "$GPGGA" };
    QTest::newRow("the last line without a line feed")
        << QList<QByteArray> { "a\nb" } << QList<QByteArray> { "a", "b" };
    QTest::newRow("ends at a zero byte")
        << QList<QByteArray> { QByteArray("ab\0cd\n", 6) } << QList<QByteArray> { "ab" };
    // "tail" still belongs to the overlong line: dropping lasts up to the line feed, whatever the
    // chunk borders.
    QTest::newRow("an overlong line dropped whole, over chunks")
        << QList<QByteArray> { overlong.left(600), overlong.mid(600) + "tail\nnext\n" }
        << QList<QByteArray> { "next" };
    QTest::newRow("an overlong last line")
        << QList<QByteArray> { "a\n" + overlong } << QList<QByteArray> { "a" };
    QTest::newRow("empty lines give nothing")
        << QList<QByteArray> { "\n\n\na\n" } << QList<QByteArray> { "a" };
}

void tst_NmeaLineSplitter::lines()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, lines);

    NmeaLineSplitter splitter;
    QList<QByteArray> taken;
    for (const QByteArray &chunk : chunks)
        taken += splitter.feed(chunk);
    // Empty when nothing usable is left, as after a final overlong line.
    const QByteArray last = splitter.finish();
    if (!last.isEmpty())
        taken.append(last);
    QCOMPARE(taken, lines);
}

QTEST_APPLESS_MAIN(tst_NmeaLineSplitter)
#include "tst_nmealinesplitter.moc"
