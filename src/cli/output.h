// What kestrova-cli writes: results on standard output, and errors on
// standard error as one line each, "kestrova-cli: <what went wrong>".
#pragma once

#include <QJsonValue>
#include <QString>

namespace kestrova::cli {

void printLine(const QString &line);
// Writes `text` as it is (a file's contents, say).
void printText(const QByteArray &text);
void printJson(const QJsonValue &value);
// A text for JSON, null when it is empty (a chip ID that could not be read, say).
QJsonValue textOrNull(const QString &text);
// One line on standard error; returns `status`, for `return error(...)`.
int error(int status, const QString &message);

} // namespace kestrova::cli
