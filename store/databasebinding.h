#pragma once

#include "store/syncdatabase.h"

#include <QMutexLocker>
#include <QSqlQuery>
#include <QString>

// Positional binding for SyncDatabase. The SQLite driver binds a null
// QString as SQL NULL, which no "=?" ever matches: an item without a server
// id must be stored and looked up as the empty text instead.
inline void bindValue(QSqlQuery &query, const QString &text)
{
    query.addBindValue(text.isNull() ? QStringLiteral("") : text);
}

inline void bindValue(QSqlQuery &query, int value)
{
    query.addBindValue(value);
}

inline void bindValue(QSqlQuery &query, qint64 value)
{
    query.addBindValue(value);
}

template <typename... Values>
bool SyncDatabase::execBound(const QString &sql, const Values &...values)
{
    QMutexLocker locker(&mutex);
    Statement statement(*this, sql);
    if (!statement)
        return false;
    QSqlQuery &query = *statement;
    (bindValue(query, values), ...);
    return exec(query);
}
