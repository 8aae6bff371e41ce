#include "writetransaction.h"

#include <QSqlQuery>

namespace kestrova::record {

WriteTransaction::WriteTransaction(const QSqlDatabase &db, RecordLocation::Backend backend)
    : db_(db)
{
    begun_ = run(backend == RecordLocation::Backend::Sqlite ? "BEGIN IMMEDIATE" : "BEGIN");
}

// Also after a failed commit: SQLite keeps a transaction open when another
// program's reading made it refuse the commit.
WriteTransaction::~WriteTransaction()
{
    if (begun_ && !finished_)
        run("ROLLBACK");
}

bool WriteTransaction::commit()
{
    finished_ = run("COMMIT");
    return finished_;
}

bool WriteTransaction::run(const QString &statement)
{
    QSqlQuery query(db_);
    if (query.exec(statement))
        return true;
    error_ = query.lastError();
    return false;
}

} // namespace kestrova::record
