// A file written whole or not at all, on a small file system that fills up.

#include "geo/wholefilewriter.h"
#include "tests/common/missingasroot.h"
#include "tests/common/smallfilesystem.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

const QByteArray OldContent = "the old content\n";

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

bool writeContents(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class tst_WholeFileWriter : public QObject
{
    Q_OBJECT

private slots:
    void replacesWholeOrLeavesTheOldFile_data();
    void replacesWholeOrLeavesTheOldFile();
    void piecesAfterAFailureAreNotWritten();
};

void tst_WholeFileWriter::replacesWholeOrLeavesTheOldFile_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("free");
    QTest::addColumn<QString>("reason"); // empty when the file is written

    // A page's worth fits, the rest does not: Qt's buffered commit kept the first 4096 bytes.
    QTest::newRow("a page more than fits") << 5000 << qint64(4096) << "No space left on device";
    QTest::newRow("nothing fits") << 100 << qint64(0) << "No space left on device";
    QTest::newRow("much more than fits")
        << 300000 << qint64(64 * 1024) << "No space left on device";
    QTest::newRow("room enough") << 5000 << qint64(64 * 1024) << "";
}

void tst_WholeFileWriter::replacesWholeOrLeavesTheOldFile()
{
    QFETCH(int, size);
    QFETCH(qint64, free);
    QFETCH(QString, reason);

    SmallFileSystem disk(1024 * 1024);
    if (!disk.isMounted())
        ZORVI_MISSING("A small tmpfs could not be mounted (that needs root).");
    const QString path = disk.filePath(QStringLiteral("settings.ini"));
    QVERIFY(writeContents(path, OldContent));
    QVERIFY(disk.fill(free));

    const QByteArray content(size, 'n');
    QString error;
    const bool written = WholeFileWriter::replace(path, content, &error);
    QCOMPARE(written, reason.isEmpty());
    QCOMPARE(error, reason);
    QCOMPARE(contents(path), written ? content : OldContent);
    // Nothing is left behind beside the file.
    QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 1);
}

// A writer that goes on after a failed write (as one looping over points may) adds nothing.
void tst_WholeFileWriter::piecesAfterAFailureAreNotWritten()
{
    SmallFileSystem disk(1024 * 1024);
    if (!disk.isMounted())
        ZORVI_MISSING("A small tmpfs could not be mounted (that needs root).");
    const QString path = disk.filePath(QStringLiteral("track.gpx"));
    QVERIFY(writeContents(path, OldContent));
    QVERIFY(disk.fill(8192));

    WholeFileWriter file(path);
    QVERIFY(file.open());
    const QByteArray piece(6000, 'p');
    QVERIFY(file.write(piece));
    QVERIFY(!file.write(piece));
    QVERIFY(disk.release());
    QVERIFY(!file.write(piece));
    QVERIFY(!file.commit());
    QCOMPARE(file.errorString(), QStringLiteral("No space left on device"));
    QCOMPARE(contents(path), OldContent);
}

QTEST_GUILESS_MAIN(tst_WholeFileWriter)
#include "tst_wholefilewriter.moc"
