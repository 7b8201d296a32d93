#ifndef MAPIMAGESAVER_H
#define MAPIMAGESAVER_H

#include "export/calibrationfile.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <memory>

class QTemporaryFile;

// Saves a map image and its calibration file into a folder under a base name: both are written
// to temporary files there first and renamed only when both are complete, the image first, so
// that a calibration file never names a missing image. An existing file is never replaced: the
// name takes "-2", "-3", ... until neither name is taken; where the folder's file system has
// neither rename flags nor hard links, a name is seen free before the rename; where it sets no
// file modes (a memory card through FUSE), the files keep the mode it gives. On failure, or when
// cancelled before the renaming, nothing is left behind; the temporary files of a save that was
// killed are removed by the next one. Saves of the program run one at a time, on any thread; no
// other program may save into the same folder.
class MapImageSaver
{
public:
    struct Result
    {
        bool saved = false;
        QString imagePath;
        QString error;
    };

    MapImageSaver(const QString &folder, const QString &baseName, const QImage &image,
                  const CalibrationFile &calibration, std::shared_ptr<std::atomic_bool> cancel);

    Result save() const;

private:
    // False with `*taken` when a file took the name meanwhile, else with the reason in `error`.
    bool place(QTemporaryFile *image, QTemporaryFile *calibration, const QString &name, bool *taken,
               QString *error) const;

    QString m_folder;
    QString m_baseName;
    QImage m_image;
    CalibrationFile m_calibration;
    std::shared_ptr<std::atomic_bool> m_cancel;
};

#endif // MAPIMAGESAVER_H
