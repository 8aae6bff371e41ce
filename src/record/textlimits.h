// The longest texts the production record keeps, and how a longer one is cut.
#pragma once

#include <QString>

namespace kestrova::record {

// The longest texts the record keeps, in characters. A longer one is cut
// where it enters the record and ends in cutMark, the whole within the
// length, so that a hostile or runaway text (an outcome of megabytes, say)
// never burdens the record, an export or the window. Every real line fits.
inline constexpr qsizetype maxLineLength = 4096; // an outcome, a note
inline constexpr qsizetype maxNameLength = 1024; // a station, a user, a position
inline constexpr qsizetype maxPathLength = 4096; // a configuration file's path
inline constexpr char cutMark[] = " [cut]";

// `text` as the record keeps it: whole up to `maxLength` characters, else cut
// to that length with cutMark at its end (never between the halves of a
// surrogate pair).
QString bounded(const QString &text, qsizetype maxLength);

} // namespace kestrova::record
