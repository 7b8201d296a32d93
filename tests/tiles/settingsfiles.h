#ifndef SETTINGSFILES_H
#define SETTINGSFILES_H

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>

// Whole-file reads and writes for the tests of the settings files, and the old indexed form of
// "wms_settings.ini". An unreadable file reads as empty.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// One record of the old form; list values are passed as they stand in the file, quotes and all.
inline QByteArray record(int i, const QByteArray &type, const QByteArray &name,
                         const QByteArray &urls, const QByteArray &layers,
                         const QByteArray &oldNames, const QByteArray &widths,
                         const QByteArray &extra = QByteArray())
{
    const QByteArray n = QByteArray::number(i);
    return "wmsType_" + n + "=" + type + "\nwmsName_" + n + "=" + name + "\nwmsUrls_" + n + "="
        + urls + "\nwmsLayers_" + n + "=" + layers + "\nwmsLayerNames_" + n + "=" + oldNames
        + "\nwmsLayerWidths_" + n + "=" + widths + "\nwmsLayerEpsg_" + n + "=3067\nwmsLayerMinX_"
        + n + "=350000\nwmsLayerMinY_" + n + "=6650000\nwmsLayerMaxX_" + n
        + "=450000\nwmsLayerMaxY_" + n + "=6750000\nwmsLayerImageFormat_" + n + "=image/png\n"
        + extra;
}

inline QByteArray oldFile(int count, const QByteArray &records)
{
    return "[General]\nuserAgent=Agent\nwmsCount=" + QByteArray::number(count) + "\n" + records;
}

// Files that QSettings cannot parse: a bad line inside a section (reported only once that
// section is read), text that is no settings file at all, an unclosed section header, NUL bytes.
inline QList<QPair<const char *, QByteArray>> brokenSettingsFiles()
{
    return { { "bad line in a section", "[a]\nx=1\nno equals sign\n[b]\ny=2\n" },
             { "plain text", "This is not a settings file.\nJust words.\n" },
             { "unclosed section", "[General\nrows=3\n" },
             { "NUL bytes", QByteArray("[a]\nx=1\n\0\0\0\n", 12) } };
}

#endif // SETTINGSFILES_H
