// What kestrova-cli writes: results on standard output, and errors on
// standard error as one line each, "kestrova-cli: <what went wrong>".
//
// A line of text shows every control character escaped: \n, \r, \t, \xHH for
// the other ASCII ones, \uHHHH for C1 controls, line separators and the
// characters that reorder the rest of a line, and \\ for a backslash. A
// device's strings, a record's texts or a file name can so neither make a
// line of their own nor drive the terminal. JSON escapes in its own way.
#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace kestrova::cli {

void printLine(const QString &line);
// One line of `fields` separated by tabs: a tab within a field is escaped.
void printFields(const QStringList &fields);
// Writes `text`, a file's contents or the program's own help, as it is; on a
// terminal, its control characters other than the line ends are escaped.
void printText(const QByteArray &text);
void printJson(const QJsonValue &value);
// A text for JSON, null when it is empty (a chip ID that could not be read, say).
QJsonValue textOrNull(const QString &text);
// One line on standard error, escaped as printLine escapes.
void printNote(const QString &line);
// Standard output and standard error are one terminal: a line written to
// both would show twice.
bool outputsShareTerminal();
// The line "kestrova-cli: <message>" on standard error; returns `status`,
// for `return error(...)`.
int error(int status, const QString &message);

} // namespace kestrova::cli
