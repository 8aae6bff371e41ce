// A write transaction on a record's connection, rolled back unless committed.
#pragma once

#include "recordlocation.h"

#include <QSqlDatabase>
#include <QSqlError>

namespace kestrova::record {

// Begins at once, taking the write lock up front where the database has one:
// SQLite's BEGIN IMMEDIATE waits for another writer up to the busy timeout,
// whereas a transaction that starts as a reader and then writes is refused at
// once when another connection wrote meanwhile.
class WriteTransaction
{
public:
    WriteTransaction(const QSqlDatabase &db, RecordLocation::Backend backend);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;

    // False (with error()) when the transaction could not begin.
    bool begun() const { return begun_; }
    // False (with error()) when the commit failed; it is then unknown whether
    // the server applied it before the connection was lost.
    bool commit();
    QSqlError error() const { return error_; }

private:
    bool run(const QString &statement);

    QSqlDatabase db_;
    bool begun_ = false;
    bool finished_ = false;
    QSqlError error_;
};

} // namespace kestrova::record
