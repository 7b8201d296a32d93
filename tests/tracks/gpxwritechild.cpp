// Writes a GPX file of a walk of <count> points to <file> with the file size limited to <limit>
// bytes, as on a full disk; its exit code is what the writer answered: 0 written, 1 refused,
// 2 wrong use. SIGXFSZ is ignored, so that a write past the limit fails with EFBIG instead of
// ending the process.

#include "tracks/gpxtrackwriter.h"

#include <QCoreApplication>

#include <csignal>
#include <sys/resource.h>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    bool countOk = false;
    bool limitOk = false;
    const int count = arguments.value(2).toInt(&countOk);
    const rlim_t limit = arguments.value(3).toULongLong(&limitOk);
    if (arguments.size() != 4 || !countOk || !limitOk)
        return 2;
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit fileSize { limit, limit };
    if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
        return 2;
    QVector<GeoCoordinate> coordinates;
    QVector<QDateTime> times;
    const QDateTime start(QDate(2011, 6, 30), QTime(14, 5, 9), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        coordinates.append(GeoCoordinate(60.2 + i * 1e-5, 24.9 + i * 2e-5));
        times.append(start.addSecs(i));
    }
    return GpxTrackWriter(coordinates, times).write(arguments.at(1)) ? 0 : 1;
}
