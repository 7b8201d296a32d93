// Saves a small map image straight through MapImageSaver into a folder of the test's, also on
// FUSE file systems without hard links, rename flags or file modes, and sees the folder as a kill
// at each step of the save would leave it.

#include "export/mapimagesaver.h"
#include "fusewithouthardlinks.h"
#include "tests/common/fusefatdisk.h"
#include "tests/common/missingasroot.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

enum class Disk { Local, WithoutHardLinks, FatCard };

// While set, the folder whose files are noted before each rename into it.
QString watchedFolder;
// While set, renameat2 is missing, as under an old kernel or a filter that refuses it.
bool renameat2Missing = false;
// While set, the name a link to nowhere takes once a link to it is refused, as if taken between
// that link and the rename that follows it.
QString nameTakenWhenLinkRefused;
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

// The calibration files whose image is not beside them; `planted` is the test's, not one.
QStringList strayCalibrations(const QStringList &files, const QString &planted)
{
    QStringList stray;
    for (const QString &file : files) {
        if (file.endsWith(QLatin1String(".map")) && file != planted
            && !files.contains(file.left(file.size() - 3) + QStringLiteral("png")))
            stray << file;
    }
    return stray;
}

// The calibration files of the folder that name another image than the one beside them.
QStringList calibrationsOfOtherImages(const QString &folder, const QString &planted)
{
    QStringList others;
    for (const QString &file : filesOf(folder)) {
        if (!file.endsWith(QLatin1String(".map")) || file == planted)
            continue;
        QFile calibration(QDir(folder).filePath(file));
        const QByteArray image
            = QFile::encodeName(file.left(file.size() - 3) + QStringLiteral("png"));
        if (!calibration.open(QIODevice::ReadOnly)
            || calibration.readAll().split('\n').value(1) != image + '\r')
            others << file;
    }
    return others;
}

} // namespace

namespace {

void noteMoment(const char *newPath)
{
    if (!watchedFolder.isEmpty()
        && QFileInfo(QFile::decodeName(newPath)).absolutePath() == watchedFolder)
        momentsBeforeRenames.append(filesOf(watchedFolder));
}

bool makeDanglingLink(const QString &path)
{
    return QFile::link(QFileInfo(path).dir().filePath(QStringLiteral("gone")), path);
}

void takeNameOfRefusedLink(const char *newPath)
{
    const QString path = QFile::decodeName(newPath);
    if (!nameTakenWhenLinkRefused.isEmpty()
        && QFileInfo(path).fileName() == nameTakenWhenLinkRefused && makeDanglingLink(path))
        nameTakenWhenLinkRefused.clear();
}

} // namespace

Q_DECLARE_METATYPE(Disk)

// Every rename and link of the saver passes here first, and Qt's link that gives an unnamed
// temporary file its name.
extern "C" int renameat2(int oldDirectory, const char *oldPath, int newDirectory,
                         const char *newPath, unsigned int flags) noexcept
{
    if (renameat2Missing) {
        errno = ENOSYS;
        return -1;
    }
    noteMoment(newPath);
    return int(::syscall(SYS_renameat2, oldDirectory, oldPath, newDirectory, newPath, flags));
}

extern "C" int rename(const char *oldPath, const char *newPath) noexcept
{
    noteMoment(newPath);
    return int(::syscall(SYS_rename, oldPath, newPath));
}

extern "C" int linkat(int oldDirectory, const char *oldPath, int newDirectory, const char *newPath,
                      int flags) noexcept
{
    noteMoment(newPath);
    const int result
        = int(::syscall(SYS_linkat, oldDirectory, oldPath, newDirectory, newPath, flags));
    const int failure = errno;
    if (result != 0 && failure == EPERM)
        takeNameOfRefusedLink(newPath);
    errno = failure;
    return result;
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
    renameat2Missing = false;
    nameTakenWhenLinkRefused.clear();
    momentsBeforeRenames.clear();
}

void TestMapImageSaver::killedSaveLeavesNoStrayCalibration_data()
{
    QTest::addColumn<Disk>("disk");
    QTest::addColumn<QString>("chmodError"); // how the disk without hard links refuses modes
    QTest::addColumn<bool>("withoutRenameat2");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("danglingLink");
    QTest::addColumn<bool>("linkRefusedFirst");
    QTest::addColumn<int>("saves");
    QTest::addColumn<QStringList>("after");

    // The moments before each rename stand in for a kill there.
    QTest::newRow("a kill between the two files")
        << Disk::Local << QString() << false << QStringList() << QString() << false << 1
        << names("m.map m.png");
    QTest::newRow("parts a killed save left")
        << Disk::Local << QString() << false
        << names(".mapdata-a1B2c3.part .mapimage-a1B2c3.part .mapimage-notes.txt other.part")
        << QString() << false << 1 << names(".mapimage-notes.txt m.map m.png other.part");
    // Seen as free, yet refused when the image takes it: as if taken meanwhile.
    QTest::newRow("the image's name taken meanwhile")
        << Disk::Local << QString() << false << QStringList() << QStringLiteral("m.png") << false
        << 1 << names("m-2.map m-2.png m.png");
    // A FUSE file system refuses hard links with EPERM, and libfuse 2 rename flags with EINVAL.
    QTest::newRow("two saves without hard links or rename flags")
        << Disk::WithoutHardLinks << QString() << false << QStringList() << QString() << false << 2
        << names("m-2.map m-2.png m.map m.png");
    QTest::newRow("the image's name taken after its link is refused")
        << Disk::WithoutHardLinks << QString() << false << QStringList() << QStringLiteral("m.png")
        << true << 1 << names("m-2.map m-2.png m.png");
    // The image steps back to its part, and both go to the next name.
    QTest::newRow("the calibration's name taken after its link is refused")
        << Disk::WithoutHardLinks << QString() << false << QStringList() << QStringLiteral("m.map")
        << true << 1 << names("m-2.map m-2.png m.map");
    QTest::newRow("two saves without renameat2")
        << Disk::Local << QString() << true << QStringList() << QString() << false << 2
        << names("m-2.map m-2.png m.map m.png");
    QTest::newRow("two saves without renameat2 or hard links")
        << Disk::WithoutHardLinks << QString() << true << QStringList() << QString() << false << 2
        << names("m-2.map m-2.png m.map m.png");
    // The file system sets no modes: the files keep the mode it gives them.
    for (const char *error : { "EPERM", "EROFS", "EOPNOTSUPP", "EACCES" })
        QTest::addRow("two saves where modes are refused with %s", error)
            << Disk::WithoutHardLinks << QString::fromLatin1(error) << false << QStringList()
            << QString() << false << 2 << names("m-2.map m-2.png m.map m.png");
    // fusefat: no modes (ENOSYS), no hard links (EPERM), no symbolic links, no rename flags.
    QTest::newRow("two saves on a FAT card")
        << Disk::FatCard << QString() << false << QStringList() << QString() << false << 2
        << names("m-2.map m-2.png m.map m.png");
}

// Whatever moment a kill comes at, a calibration file has its image beside it; what a killed
// save left goes with the next save; a name taken meanwhile, also between a refused link and the
// rename after it, sends the files to the next name; each calibration names the image beside it.
// So too where the file system makes no hard links or sets no modes, or the kernel knows no
// rename flags.
void TestMapImageSaver::killedSaveLeavesNoStrayCalibration()
{
    QFETCH(Disk, disk);
    QFETCH(QString, chmodError);
    QFETCH(bool, withoutRenameat2);
    QFETCH(QStringList, files);
    QFETCH(QString, danglingLink);
    QFETCH(bool, linkRefusedFirst);
    QFETCH(int, saves);
    QFETCH(QStringList, after);

    QTemporaryDir local;
    QVERIFY(local.isValid());
    std::unique_ptr<FuseWithoutHardLinks> fuse;
    std::unique_ptr<FuseFatDisk> card;
    QString folder = local.path();
    if (disk == Disk::WithoutHardLinks) {
        fuse = std::make_unique<FuseWithoutHardLinks>(QStringLiteral(ZORVI_WITHOUT_HARD_LINKS),
                                                      chmodError);
        if (!fuse->missing().isEmpty())
            ZORVI_MISSING(fuse->missing());
        QVERIFY2(fuse->isMounted(), qPrintable(fuse->failure()));
        folder = fuse->path();
    } else if (disk == Disk::FatCard) {
        card = std::make_unique<FuseFatDisk>(4 * 1024 * 1024);
        if (!card->missing().isEmpty())
            ZORVI_MISSING(card->missing());
        QVERIFY2(card->isMounted(), qPrintable(card->failure()));
        folder = card->path();
    }
    const QDir dir(folder);
    for (const QString &name : files) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("left"), qint64(4));
    }
    if (linkRefusedFirst)
        nameTakenWhenLinkRefused = danglingLink;
    else if (!danglingLink.isEmpty())
        QVERIFY(makeDanglingLink(dir.filePath(danglingLink)));

    QImage image(16, 8, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    const CalibrationFile calibration(3067, ProjectedPoint { 6700000.0, 400000.0 }, 4.0,
                                      image.size());
    const MapImageSaver saver(dir.path(), QStringLiteral("m"), image, calibration,
                              std::make_shared<std::atomic_bool>(false));
    watchedFolder = dir.absolutePath();
    renameat2Missing = withoutRenameat2;
    for (int save = 0; save < saves; ++save) {
        const MapImageSaver::Result result = saver.save();
        QVERIFY2(result.saved, qPrintable(result.error));
        QCOMPARE(QImage(result.imagePath).size(), image.size());
    }
    renameat2Missing = false;
    watchedFolder.clear();

    QVERIFY(nameTakenWhenLinkRefused.isEmpty());
    QCOMPARE(filesOf(dir.path()), after);
    QCOMPARE(calibrationsOfOtherImages(dir.path(), danglingLink), QStringList());
    QVERIFY(!momentsBeforeRenames.isEmpty());
    for (const QStringList &moment : qAsConst(momentsBeforeRenames))
        QVERIFY2(strayCalibrations(moment, danglingLink).isEmpty(),
                 qPrintable(moment.join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(TestMapImageSaver)
#include "tst_mapimagesaver.moc"
