// Small helpers for the record's SQL statements.
#pragma once

#include <QSqlError>
#include <QSqlQuery>
#include <QVariantList>

namespace kestrova::record::sql {

// Prepares `statement` on `query`, binds `values` in order and runs it. A null
// QString or QByteArray is bound as an empty one: the record keeps "none" as
// an empty text or blob, never as NULL.
bool run(QSqlQuery &query, const QString &statement, const QVariantList &values = {});

// The database's reason for `error` on one line (PostgreSQL's messages span
// several).
QString reason(const QSqlError &error);

} // namespace kestrova::record::sql
