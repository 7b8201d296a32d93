#ifndef BARESTATEMENT_H
#define BARESTATEMENT_H

// A read-only connection to an SQLite file with one statement prepared on it, as the bare
// baselines read the files that ours reads.

#include <QFile>
#include <QString>

#include <sqlite3.h>

class BareStatement
{
public:
    BareStatement(const QString &file, const char *sql)
    {
        if (sqlite3_open_v2(QFile::encodeName(file).constData(), &m_db, SQLITE_OPEN_READONLY,
                            nullptr)
            == SQLITE_OK)
            sqlite3_prepare_v2(m_db, sql, -1, &m_statement, nullptr);
    }
    ~BareStatement()
    {
        sqlite3_finalize(m_statement);
        sqlite3_close(m_db);
    }
    BareStatement(const BareStatement &) = delete;
    BareStatement &operator=(const BareStatement &) = delete;

    // Null when the file or the statement did not open.
    sqlite3_stmt *get() const { return m_statement; }

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr;
};

#endif // BARESTATEMENT_H
