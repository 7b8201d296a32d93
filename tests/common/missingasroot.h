#ifndef MISSINGASROOT_H
#define MISSINGASROOT_H

// For a row that needs what this machine lacks (a tool, a device, a mount): as root, as the
// tests run in CI where all of it must be there, the row fails naming it; elsewhere it is
// skipped.

#include <QByteArray>
#include <QString>
#include <QTest>

#include <unistd.h>

inline QByteArray missingText(const QString &reason)
{
    return reason.toLocal8Bit();
}

inline QByteArray missingText(const char *reason)
{
    return QByteArray(reason);
}

#define ZORVI_MISSING(reason)                                                                      \
    do {                                                                                           \
        if (::geteuid() == 0)                                                                      \
            QFAIL(missingText(reason).constData());                                                \
        QSKIP(missingText(reason).constData());                                                    \
    } while (false)

#endif // MISSINGASROOT_H
