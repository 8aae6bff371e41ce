#include "output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace kestrova::cli {

void printText(const QByteArray &text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

void printLine(const QString &line)
{
    printText((line + '\n').toUtf8());
}

void printJson(const QJsonValue &value)
{
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    printText(document.toJson(QJsonDocument::Compact) + '\n');
}

QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

int error(int status, const QString &message)
{
    QString line = message;
    line.replace('\n', ' ');
    std::fprintf(stderr, "kestrova-cli: %s\n", line.toUtf8().constData());
    return status;
}

} // namespace kestrova::cli
