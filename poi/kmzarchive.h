#ifndef KMZARCHIVE_H
#define KMZARCHIVE_H

#include <QByteArray>
#include <QString>

// A KMZ file is a zip archive holding one KML document. It is read in memory only, never
// unpacked to disk, within caps that keep a hostile archive from exhausting the memory.
class KmzArchive
{
public:
    static constexpr qint64 MaxKmlBytes = 64 * 1024 * 1024;
    static constexpr qint64 MaxEntries = 10000;

    static bool isZip(const QByteArray &content);

    // The KML document of the archive: "doc.kml" when present, else the first entry named
    // "*.kml". False with the reason for an archive that is damaged, holds no KML document,
    // has an entry whose name leaves the archive's folder, an encrypted document, or a
    // document larger than the cap.
    bool read(const QByteArray &content);
    QByteArray kml() const { return m_kml; }
    // The entry the document came from.
    QString entryName() const { return m_entryName; }
    QString errorString() const { return m_error; }

    // An archive of kml as "doc.kml".
    static bool write(const QByteArray &kml, QByteArray *archive, QString *error);

private:
    bool fail(const QString &error);

    QByteArray m_kml;
    QString m_entryName;
    QString m_error;
};

#endif // KMZARCHIVE_H
