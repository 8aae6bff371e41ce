#include "output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace kestrova::cli {

namespace {

// Characters outside ASCII that a terminal acts on or that split or reorder a
// line: C1 controls (U+009B starts an escape sequence on some terminals), the
// line and paragraph separators, and the bidirectional embeddings, overrides
// and isolates.
bool isHidden(QChar c)
{
    const char16_t code = c.unicode();
    return c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
           || c.category() == QChar::Separator_Paragraph || (code >= 0x202A && code <= 0x202E)
           || (code >= 0x2066 && code <= 0x2069);
}

QString escaped(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code == '\\')
            shown += "\\\\";
        else if (code == '\n')
            shown += "\\n";
        else if (code == '\r')
            shown += "\\r";
        else if (code == '\t')
            shown += "\\t";
        else if (code < 0x20 || code == 0x7F)
            shown += QString("\\x%1").arg(int(code), 2, 16, QChar('0'));
        else if (isHidden(c))
            shown += QString("\\u%1").arg(int(code), 4, 16, QChar('0'));
        else
            shown += c;
    }
    return shown;
}

void writeLine(std::FILE *stream, const QString &line)
{
    const QByteArray text = (line + '\n').toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
    std::fflush(stream);
}

} // namespace

void printText(const QByteArray &text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

void printLine(const QString &line)
{
    writeLine(stdout, escaped(line));
}

void printFields(const QStringList &fields)
{
    QStringList shown;
    for (const QString &field : fields)
        shown << escaped(field);
    writeLine(stdout, shown.join('\t'));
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

void printNote(const QString &line)
{
    writeLine(stderr, escaped(line));
}

int error(int status, const QString &message)
{
    printNote("kestrova-cli: " + message);
    return status;
}

} // namespace kestrova::cli
