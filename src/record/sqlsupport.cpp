/*
 * Runs SQL statements with positional values, binding null text as empty, and reduces a QSqlError
 * to one line of reason.
 */
#include "sqlsupport.h"

namespace kestrova::record::sql {

namespace {

QVariant notNull(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString && value.toString().isNull())
        return QString("");
    if (value.typeId() == QMetaType::QByteArray && value.toByteArray().isNull())
        return QByteArray("");
    return value;
}

} // namespace

bool run(QSqlQuery &query, const QString &statement, const QVariantList &values)
{
    if (values.isEmpty()) // PostgreSQL prepares only queries and data changes, not DDL
        return query.exec(statement);
    if (!query.prepare(statement))
        return false;
    // Values bind in order to the statement's ? placeholders. Null strings and byte arrays bind as
    // empty ones, so they are stored as '' rather than NULL.
    for (const QVariant &value : values)
        query.addBindValue(notNull(value));
    return query.exec();
}

QString reason(const QSqlError &error)
{
    // The database's own message is preferred, falling back to the driver's; runs of whitespace
    // collapse to single spaces.
    const QString text = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
    return text.simplified();
}

} // namespace kestrova::record::sql
