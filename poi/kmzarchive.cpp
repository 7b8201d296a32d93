/*
 * Reads the KML document of a zip archive as a stream, and packs a KML text into a new archive
 * held in memory. For reading, open checks the entry names, picks the document and passes its
 * index to openDocument, which leaves an open entry for readDocument to draw from. Failures on
 * that path go through fail, which keeps the reason and closes the entry, so that readDocument
 * then refuses. write is static and shares none of this state.
 */
#include "poi/kmzarchive.h"

#include <QStringList>

#include <zip.h>

#include <unistd.h>

namespace {

QString zipError(zip_error_t *error)
{
    return QString::fromUtf8(zip_error_strerror(error));
}

// A name that would land outside the folder the archive were unpacked into.
bool leavesFolder(const QString &name)
{
    // Absolute paths count, and so does a drive prefix: in "C:x" the second character is the
    // colon.
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))
        || (name.size() > 1 && name.at(1) == QLatin1Char(':')))
        return true;
    // Both separators split the name, and only a whole part ".." counts: "a\..\b" gives "a", "..",
    // "b" and is refused, while "a..b.kml" passes.
    const QStringList parts
        = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    return parts.contains(QStringLiteral(".."));
}

} // namespace

void KmzArchive::ZipCloser::operator()(zip *archive) const
{
    // Discarding frees the handle without writing anything back; zip_close could fail and leave it
    // allocated.
    zip_discard(archive);
}

void KmzArchive::FileCloser::operator()(zip_file *file) const
{
    zip_fclose(file);
}

KmzArchive::KmzArchive() = default;

KmzArchive::~KmzArchive() = default;

bool KmzArchive::isZip(const QByteArray &start)
{
    // A zip file begins with a local file header, or, when it has no entries, with the
    // end-of-directory record.
    return start.startsWith("PK\x03\x04") || start.startsWith("PK\x05\x06");
}

bool KmzArchive::fail(const QString &error)
{
    m_error = error;
    m_document.reset();
    return false;
}

bool KmzArchive::open(int fd)
{
    int code = 0;
    // libzip owns the descriptor only once this succeeds; on failure it is still the caller's, so
    // it is closed below.
    m_archive.reset(zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!m_archive) {
        ::close(fd);
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString reason = zipError(&error);
        zip_error_fini(&error);
        return fail(QStringLiteral("not a zip archive: %1").arg(reason));
    }
    const zip_int64_t entries = zip_get_num_entries(m_archive.get(), 0);
    if (entries > MaxEntries)
        return fail(QStringLiteral("the archive has more than %1 entries").arg(MaxEntries));
    zip_int64_t document = -1;
    // The loop goes on after a match so that every name is checked. With "a.kml" before "doc.kml"
    // the index is first 0, then 1; in the other order "a.kml" no longer counts, as document is
    // already set.
    for (zip_int64_t i = 0; i < entries; ++i) {
        const QString name = QString::fromUtf8(zip_get_name(m_archive.get(), zip_uint64_t(i), 0));
        if (leavesFolder(name))
            return fail(QStringLiteral("the entry name \"%1\" leaves the archive").arg(name));
        if (name == QLatin1String("doc.kml")
            || (document < 0 && name.endsWith(QLatin1String(".kml"), Qt::CaseInsensitive)))
            document = i;
    }
    if (document < 0)
        return fail(QStringLiteral("the archive holds no KML document"));
    return openDocument(document);
}

bool KmzArchive::openDocument(qint64 index)
{
    // Set before the checks, whose messages use it.
    m_entryName = QString::fromUtf8(zip_get_name(m_archive.get(), zip_uint64_t(index), 0));
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_archive.get(), zip_uint64_t(index), 0, &stat) != 0)
        return fail(QString::fromUtf8(zip_strerror(m_archive.get())));
    // libzip marks in valid which fields it has filled in, so a field is only compared when its
    // bit is set.
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        return fail(QStringLiteral("%1 is encrypted").arg(m_entryName));
    // Exactly 64 MiB still passes; the shift by 20 turns the cap into MiB for the message.
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > zip_uint64_t(MaxKmlBytes))
        return fail(
            QStringLiteral("%1 is larger than %2 MiB").arg(m_entryName).arg(MaxKmlBytes >> 20));
    m_document.reset(zip_fopen_index(m_archive.get(), zip_uint64_t(index), 0));
    if (!m_document)
        return fail(QStringLiteral("%1: %2").arg(m_entryName,
                                                 QString::fromUtf8(zip_strerror(m_archive.get()))));
    return true;
}

// The stated size is the archive's word only: the reader caps what it takes whatever it says.
qint64 KmzArchive::readDocument(char *data, qint64 maxSize, QString *error)
{
    if (!m_document) {
        *error = QStringLiteral("the archive is not open");
        return -1;
    }
    const zip_int64_t got = zip_fread(m_document.get(), data, zip_uint64_t(maxSize));
    if (got < 0)
        *error = QStringLiteral("%1: %2").arg(
            m_entryName, QString::fromUtf8(zip_file_strerror(m_document.get())));
    return got;
}

bool KmzArchive::write(const QByteArray &kml, QByteArray *archiveBytes, QString *error)
{
    zip_error_t zipErr;
    zip_error_init(&zipErr);
    // An empty source that grows in memory and takes the place of a file on disk.
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &zipErr);
    zip_t *archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &zipErr) : nullptr;
    if (!archive) {
        *error = zipError(&zipErr);
        zip_error_fini(&zipErr);
        zip_source_free(buffer);
        return false;
    }
    zip_error_fini(&zipErr);
    // The archive's source outlives the close, which writes into it.
    zip_source_keep(buffer);
    // The 0 tells libzip not to free the bytes, which it does not copy either: kml has to stay
    // unchanged until zip_close has read it.
    zip_source_t *document
        = zip_source_buffer(archive, kml.constData(), zip_uint64_t(kml.size()), 0);
    // The archive owns the document source only after a successful add, so it is freed here on
    // failure. zip_discard drops the archive's reference to the buffer, and the last free drops
    // the one kept above.
    if (!document || zip_file_add(archive, "doc.kml", document, ZIP_FL_ENC_UTF_8) < 0) {
        *error = QString::fromUtf8(zip_strerror(archive));
        zip_source_free(document);
        zip_discard(archive);
        zip_source_free(buffer);
        return false;
    }
    // A failed zip_close leaves the archive allocated, so it still has to be discarded.
    if (zip_close(archive) != 0) {
        *error = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        zip_source_free(buffer);
        return false;
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Only after the close does the buffer hold the finished archive, whose size is then known.
    bool read = zip_source_stat(buffer, &stat) == 0 && zip_source_open(buffer) == 0;
    if (read) {
        archiveBytes->resize(int(stat.size));
        read = zip_source_read(buffer, archiveBytes->data(), stat.size) == zip_int64_t(stat.size);
        zip_source_close(buffer);
    }
    if (!read)
        *error = QStringLiteral("cannot read the archive back from memory");
    zip_source_free(buffer);
    return read;
}
