#ifndef CACHESFIXTURE_H
#define CACHESFIXTURE_H

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <memory>
#include <optional>

// The other program's geocache databases, made by tests/poi/cachesdb.py.
namespace CachesDb {

// Runs the script; its standard output, or nothing on failure.
inline std::optional<QByteArray> run(const QStringList &arguments)
{
    QProcess script;
    script.start(QStringLiteral("python3"),
                 QStringList { QStringLiteral(ZORVI_CACHESDB_SCRIPT) } + arguments);
    if (!script.waitForFinished(120000) || script.exitCode() != 0) {
        qWarning() << "cachesdb.py" << arguments << script.readAllStandardError();
        return std::nullopt;
    }
    return script.readAllStandardOutput();
}

// The test caches around the point; name, lat, lon, found and status of each.
inline QJsonArray makeFixture(const QString &path, double latitude, double longitude)
{
    QDir().mkpath(QFileInfo(path).path());
    const std::optional<QByteArray> caches
        = run({ QStringLiteral("fixture"), path, QString::number(latitude, 'g', 17),
                QString::number(longitude, 'g', 17) });
    return caches ? QJsonDocument::fromJson(*caches).array() : QJsonArray();
}

inline bool makeBad(const QString &kind, const QString &path)
{
    return run({ QStringLiteral("bad"), kind, path }).has_value();
}

// One statement with its values bound, as the other program would change its database.
inline bool execute(const QString &path, const QString &statement, const QStringList &values = {})
{
    return run(QStringList { QStringLiteral("execute"), path, statement } + values).has_value();
}

// The other program in the middle of a write: the file stays locked while this lives.
class Writer
{
public:
    explicit Writer(const QString &path)
    {
        m_process.start(QStringLiteral("python3"),
                        { QStringLiteral(ZORVI_CACHESDB_SCRIPT), QStringLiteral("hold"), path });
        m_process.waitForStarted();
        while (m_process.state() == QProcess::Running && !m_process.canReadLine())
            m_process.waitForReadyRead(30000);
        m_holding = m_process.readLine().trimmed() == "held";
    }
    ~Writer() { release(); }

    bool isHolding() const { return m_holding; }
    void release()
    {
        m_process.closeWriteChannel();
        m_process.waitForFinished(30000);
        m_holding = false;
    }

private:
    QProcess m_process;
    bool m_holding = false;
};

} // namespace CachesDb

#endif // CACHESFIXTURE_H
