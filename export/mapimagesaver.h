#ifndef MAPIMAGESAVER_H
#define MAPIMAGESAVER_H

#include "export/calibrationfile.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <memory>

// Saves a map image and its calibration file into a folder under a base name: both are written
// to temporary files there first and renamed only when both are complete. An existing file is
// never replaced: the name takes "-2", "-3", ... until neither name is taken. On failure, or
// when cancelled before the renaming, nothing is left behind. Runs on any thread.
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
    QString m_folder;
    QString m_baseName;
    QImage m_image;
    CalibrationFile m_calibration;
    std::shared_ptr<std::atomic_bool> m_cancel;
};

#endif // MAPIMAGESAVER_H
