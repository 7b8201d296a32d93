#ifndef KMZARCHIVE_H
#define KMZARCHIVE_H

#include <QByteArray>
#include <QString>

#include <memory>

struct zip;
struct zip_file;

// A KMZ file is a zip archive holding one KML document. Its document is read as a stream, never
// unpacked to disk; the reader caps what it takes, and the archive's stated size is checked
// first, so that a hostile archive cannot exhaust the memory.
class KmzArchive
{
public:
    static constexpr qint64 MaxKmlBytes = 64 * 1024 * 1024;
    static constexpr qint64 MaxEntries = 10000;

    KmzArchive();
    ~KmzArchive();
    KmzArchive(const KmzArchive &) = delete;
    KmzArchive &operator=(const KmzArchive &) = delete;

    // The first bytes of a file.
    static bool isZip(const QByteArray &start);

    // Opens the KML document of the archive in the file (a descriptor of a regular file, which
    // the archive takes over): "doc.kml" when present, else the first entry named "*.kml".
    // False with the reason for an archive that is damaged, holds no KML document, has an entry
    // whose name leaves the archive's folder, an encrypted document, or one stated larger than
    // the cap.
    bool open(int fd);
    // The next bytes of the document; 0 at its end, -1 with the reason on an error.
    qint64 readDocument(char *data, qint64 maxSize, QString *error);
    // The entry the document comes from.
    QString entryName() const { return m_entryName; }
    QString errorString() const { return m_error; }

    // An archive of kml as "doc.kml".
    static bool write(const QByteArray &kml, QByteArray *archive, QString *error);

private:
    struct ZipCloser
    {
        void operator()(zip *archive) const;
    };
    struct FileCloser
    {
        void operator()(zip_file *file) const;
    };

    bool fail(const QString &error);
    bool openDocument(qint64 index);

    std::unique_ptr<zip, ZipCloser> m_archive;
    // Closed before the archive.
    std::unique_ptr<zip_file, FileCloser> m_document;
    QString m_entryName;
    QString m_error;
};

#endif // KMZARCHIVE_H
