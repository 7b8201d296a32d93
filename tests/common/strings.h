#ifndef TESTSTRINGS_H
#define TESTSTRINGS_H

#include <QString>
#include <QStringList>

#include <initializer_list>

// A list of texts written as literals, for tables of expected notices and steps.
inline QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

#endif // TESTSTRINGS_H
