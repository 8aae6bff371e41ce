// The production record's entries as an export writes them: one row of
// named fields per entry, as CSV (RFC 4180) or as the values of a JSON object.
#pragma once

#include "recordentry.h"

#include <QByteArray>
#include <QStringList>
#include <QVariantList>

namespace kestrova::record::entryexport {

// The field names, in the order of a row. Files and scripts read the columns
// by position: a new one goes at the end.
const QStringList &columns();
// The fields of `entry`: its number, the time in UTC with milliseconds, the
// images in lower-case hexadecimal, programmed and settings_differ as bools
// (settings_differ null when unknown: an empty CSV field, JSON null), the
// class as RecordEntry::resultName names it.
QVariantList values(const RecordEntry &entry);

// One CSV record ending in CRLF. A field is quoted when it holds a comma, a
// quote or a line break; a bool reads "yes" or "no". A field that a
// spreadsheet would take for a formula (a serial number "=HYPERLINK(...)",
// say) gets a leading apostrophe, so that it shows as the text it is; so does
// one that starts with an apostrophe already, so that removing one leading
// apostrophe always gives the field back.
QByteArray csvRow(const QVariantList &fields);
// The header row and the row of an entry.
QByteArray csvHeader();
QByteArray csvRow(const RecordEntry &entry);

} // namespace kestrova::record::entryexport
