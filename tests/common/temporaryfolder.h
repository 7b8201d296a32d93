#ifndef TEMPORARYFOLDER_H
#define TEMPORARYFOLDER_H

// Points the temporary folder of this process, and of the programs it starts, at another folder
// while it lives (Qt reads TMPDIR each time it is asked).

#include <QByteArray>
#include <QFile>
#include <QString>

class TemporaryFolder
{
public:
    explicit TemporaryFolder(const QString &path)
        : m_wasSet(qEnvironmentVariableIsSet("TMPDIR"))
        , m_was(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(path));
    }
    ~TemporaryFolder()
    {
        if (m_wasSet)
            qputenv("TMPDIR", m_was);
        else
            qunsetenv("TMPDIR");
    }
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

private:
    bool m_wasSet;
    QByteArray m_was;
};

#endif // TEMPORARYFOLDER_H
