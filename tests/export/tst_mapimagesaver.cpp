// Saves a small map image straight through MapImageSaver into a folder of the test's, and sees
// the folder as a kill at each step of the save would leave it.

#include "export/mapimagesaver.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// While set, the folder whose files are noted before each rename into it.
QString watchedFolder;
// The files of the watched folder just before each rename or link into it: what a kill there
// leaves.
QList<QStringList> momentsBeforeRenames;

// "a b c" -> { "a", "b", "c" }.
QStringList names(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QStringList filesOf(const QString &folder)
{
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    files.sort();
    return files;
}

// The calibration files whose image is not beside them.
QStringList strayCalibrations(const QStringList &files)
{
    QStringList stray;
    for (const QString &file : files) {
        if (file.endsWith(QLatin1String(".map"))
            && !files.contains(file.left(file.size() - 3) + QStringLiteral("png")))
            stray << file;
    }
    return stray;
}

} // namespace

namespace {

void noteMoment(const char *newPath)
{
    if (!watchedFolder.isEmpty()
        && QFileInfo(QFile::decodeName(newPath)).absolutePath() == watchedFolder)
        momentsBeforeRenames.append(filesOf(watchedFolder));
}

} // namespace

// Every rename and link of the process, Qt's too, passes here first: Qt gives an unnamed
// temporary file its name with a link.
extern "C" int renameat2(int oldDirectory, const char *oldPath, int newDirectory,
                         const char *newPath, unsigned int flags) noexcept
{
    noteMoment(newPath);
    return int(::syscall(SYS_renameat2, oldDirectory, oldPath, newDirectory, newPath, flags));
}

extern "C" int linkat(int oldDirectory, const char *oldPath, int newDirectory, const char *newPath,
                      int flags) noexcept
{
    noteMoment(newPath);
    return int(::syscall(SYS_linkat, oldDirectory, oldPath, newDirectory, newPath, flags));
}

class TestMapImageSaver : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void killedSaveLeavesNoStrayCalibration_data();
    void killedSaveLeavesNoStrayCalibration();
};

void TestMapImageSaver::cleanup()
{
    watchedFolder.clear();
    momentsBeforeRenames.clear();
}

void TestMapImageSaver::killedSaveLeavesNoStrayCalibration_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("danglingLink");
    QTest::addColumn<QStringList>("after");

    // The moments before each rename stand in for a kill there.
    QTest::newRow("a kill between the two files")
        << QStringList() << QString() << names("m.map m.png");
    QTest::newRow("parts a killed save left")
        << names(".mapdata-a1B2c3.part .mapimage-a1B2c3.part .mapimage-notes.txt other.part")
        << QString() << names(".mapimage-notes.txt m.map m.png other.part");
    // Seen as free, yet refused when the image takes it: as if taken meanwhile.
    QTest::newRow("the image's name taken meanwhile")
        << QStringList() << QStringLiteral("m.png") << names("m-2.map m-2.png m.png");
}

// Whatever moment a kill comes at, a calibration file has its image beside it; what a killed
// save left goes with the next save; a name taken meanwhile sends the files to the next name.
void TestMapImageSaver::killedSaveLeavesNoStrayCalibration()
{
    QFETCH(QStringList, files);
    QFETCH(QString, danglingLink);
    QFETCH(QStringList, after);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString &name : files) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("left"), qint64(4));
    }
    if (!danglingLink.isEmpty())
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(danglingLink)));

    QImage image(16, 8, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    const CalibrationFile calibration(3067, ProjectedPoint { 6700000.0, 400000.0 }, 4.0,
                                      image.size());
    const MapImageSaver saver(dir.path(), QStringLiteral("m"), image, calibration,
                              std::make_shared<std::atomic_bool>(false));
    watchedFolder = QDir(dir.path()).absolutePath();
    const MapImageSaver::Result result = saver.save();
    watchedFolder.clear();

    QVERIFY2(result.saved, qPrintable(result.error));
    QCOMPARE(filesOf(dir.path()), after);
    QCOMPARE(QImage(result.imagePath).size(), image.size());
    QVERIFY(!momentsBeforeRenames.isEmpty());
    for (const QStringList &moment : qAsConst(momentsBeforeRenames))
        QVERIFY2(strayCalibrations(moment).isEmpty(), qPrintable(moment.join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(TestMapImageSaver)
#include "tst_mapimagesaver.moc"
