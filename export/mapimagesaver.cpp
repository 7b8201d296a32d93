#include "export/mapimagesaver.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <utility>

namespace {

// Names tried before giving up: "-2" up to this.
constexpr int MaxNameSuffix = 999;

const QString ImagePart = QStringLiteral(".mapimage-XXXXXX.part");
const QString CalibrationPart = QStringLiteral(".mapdata-XXXXXX.part");

// One save at a time in the program: a part found in the folder is then one that a killed save
// left, as no other program saves into its settings folder.
QMutex &saving()
{
    static QMutex mutex;
    return mutex;
}

void removeLeftParts(const QDir &dir)
{
    const QStringList patterns {
        QString(ImagePart).replace(QLatin1String("XXXXXX"), QLatin1String("*")),
        QString(CalibrationPart).replace(QLatin1String("XXXXXX"), QLatin1String("*"))
    };
    for (const QString &name : dir.entryList(patterns, QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(dir.filePath(name));
}

// Where neither rename flags nor hard links are had: the name is checked free, then taken with a
// plain rename. Saves of the program run one at a time and no other program saves into the
// folder, so none takes it in between. lstat, as a link to nowhere takes a name too.
int renameIfFree(const char *from, const char *to)
{
    struct stat status;
    if (::lstat(to, &status) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return ::rename(from, to) == 0 ? 0 : errno;
}

// The file system makes no hard links: those of memory cards and many of cloud folders say
// EPERM, a FUSE one without the operation ENOSYS, some EOPNOTSUPP.
bool refusesLinks(int error)
{
    return error == EPERM || error == ENOSYS || error == EOPNOTSUPP;
}

// A link fails on a taken name as the flag does.
int linkUnlessTaken(const char *from, const char *to)
{
    if (::linkat(AT_FDCWD, from, AT_FDCWD, to, 0) != 0)
        return refusesLinks(errno) ? renameIfFree(from, to) : errno;
    ::unlink(from);
    return 0;
}

// The call that fails on a taken name. EINVAL: the file system knows no rename flags (any of
// libfuse 2); ENOSYS: the kernel, or a filter before it, knows no renameat2.
int renameUnlessTaken(const char *from, const char *to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    return errno == EINVAL || errno == ENOSYS ? linkUnlessTaken(from, to) : errno;
}

// Gives the file the name only while no file has it. False, with `*taken` set when a file has
// it, or with the reason in `error`.
bool placeUnder(const QString &from, const QString &to, bool *taken, QString *error)
{
    const int failure
        = renameUnlessTaken(QFile::encodeName(from).constData(), QFile::encodeName(to).constData());
    *taken = failure == EEXIST;
    if (failure != 0 && !*taken)
        *error = qt_error_string(failure);
    return failure == 0;
}

// Straight to the descriptor: a buffered write that fails only at its flush loses the reason,
// and a short write carries none; the next one fails with it (ENOSPC, EFBIG).
bool writeData(QTemporaryFile *file, const QByteArray &data, QString *error)
{
    const char *next = data.constData();
    for (qint64 left = data.size(); left > 0;) {
        const ssize_t written = ::write(file->handle(), next, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            *error = qt_error_string(errno);
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

// Encoded in memory first: libpng that meets a full disk knows no reason, and leaks its row
// buffer as it jumps out; the file's own write says why.
bool writeImage(QTemporaryFile *file, const QImage &image, QString *error)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) {
        *error = writer.errorString();
        return false;
    }
    return writeData(file, png, error);
}

bool writeCalibration(QTemporaryFile *file, const QByteArray &data, QString *error)
{
    if (data.isEmpty()) {
        *error = QObject::tr("The layer's grid cannot be described in a calibration file.");
        return false;
    }
    return writeData(file, data, error);
}

// The mode the program's other files get, 0666 less the umask, where a temporary file has 0600.
// The umask is read, not set and restored: other threads may be making files meanwhile.
mode_t userFileMode()
{
    mode_t mask = S_IWGRP | S_IWOTH;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly | QIODevice::Text)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            bool ok = false;
            const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
            if (line.startsWith("Umask:") && ok) {
                mask = mode_t(value);
                break;
            }
        }
    }
    return (S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH) & ~mask;
}

// The file system sets no file modes, at least not for this user: a memory card through FUSE says
// ENOSYS, other FUSE layers EPERM, EACCES, EROFS or EOPNOTSUPP.
bool refusesModes(int error)
{
    return error == ENOSYS || error == EPERM || error == EACCES || error == EROFS
        || error == EOPNOTSUPP;
}

// Where the file system sets no modes, the file keeps the one it gives.
bool giveUserMode(QTemporaryFile *file, QString *error)
{
    if (::fchmod(file->handle(), userFileMode()) == 0 || refusesModes(errno))
        return true;
    *error = qt_error_string(errno);
    return false;
}

} // namespace

MapImageSaver::MapImageSaver(const QString &folder, const QString &baseName, const QImage &image,
                             const CalibrationFile &calibration,
                             std::shared_ptr<std::atomic_bool> cancel)
    : m_folder(folder)
    , m_baseName(baseName)
    , m_image(image)
    , m_calibration(calibration)
    , m_cancel(std::move(cancel))
{ }

MapImageSaver::Result MapImageSaver::save() const
{
    Result result;
    const QFileInfo folder(m_folder);
    if (!folder.isDir() || !folder.isWritable()) {
        result.error = QObject::tr("Cannot write to the folder %1.").arg(m_folder);
        return result;
    }
    const QMutexLocker oneAtATime(&saving());
    const QDir dir(m_folder);
    removeLeftParts(dir);
    QTemporaryFile image(dir.filePath(ImagePart));
    QTemporaryFile calibration(dir.filePath(CalibrationPart));
    if (!image.open() || !calibration.open()) {
        result.error = image.isOpen() ? calibration.errorString() : image.errorString();
        return result;
    }
    if (!writeImage(&image, m_image, &result.error) || !giveUserMode(&image, &result.error)
        || !giveUserMode(&calibration, &result.error))
        return result;
    for (int suffix = 1; suffix <= MaxNameSuffix; ++suffix) {
        if (m_cancel && *m_cancel) {
            result.error = QObject::tr("Cancelled.");
            return result;
        }
        const QString name
            = suffix == 1 ? m_baseName : m_baseName + QLatin1Char('-') + QString::number(suffix);
        const QString imagePath = dir.filePath(name + QStringLiteral(".png"));
        if (QFileInfo::exists(imagePath)
            || QFileInfo::exists(dir.filePath(name + QStringLiteral(".map"))))
            continue;
        bool taken = false;
        if (!place(&image, &calibration, name, &taken, &result.error)) {
            if (taken)
                continue;
            return result;
        }
        image.setAutoRemove(false);
        calibration.setAutoRemove(false);
        result.saved = true;
        result.imagePath = imagePath;
        return result;
    }
    result.error = QObject::tr("No free file name for %1.").arg(m_baseName);
    return result;
}

// The image first, then the calibration that names it: a save stopped in between leaves an
// image without a calibration, never a calibration without its image. When the calibration
// cannot follow, the image goes back to its part.
bool MapImageSaver::place(QTemporaryFile *image, QTemporaryFile *calibration, const QString &name,
                          bool *taken, QString *error) const
{
    const QDir dir(m_folder);
    const QString imagePath = dir.filePath(name + QStringLiteral(".png"));
    // The calibration names the image, so it is written for each name tried.
    if (!calibration->resize(0) || !calibration->seek(0)
        || !writeCalibration(calibration, m_calibration.data(name + QStringLiteral(".png")), error)
        || !placeUnder(image->fileName(), imagePath, taken, error))
        return false;
    if (placeUnder(calibration->fileName(), dir.filePath(name + QStringLiteral(".map")), taken,
                   error))
        return true;
    bool partTaken = false;
    if (!placeUnder(imagePath, image->fileName(), &partTaken, error)) {
        *taken = false;
        if (partTaken)
            *error = QObject::tr("%1 could not go back to its temporary name.").arg(imagePath);
    }
    return false;
}
