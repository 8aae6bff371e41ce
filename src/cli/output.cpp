#include "output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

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

// What text is escaped for: a line of its own, every control character and
// backslash escaped; or a file's contents (an export, say) shown on a
// terminal, whose line ends and backslashes stay, so that CSV stays CSV and
// JSON stays JSON.
enum class Shown { AsLine, AsFileOnTerminal };

QString escaped(const QString &text, Shown as = Shown::AsLine)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t code = c.unicode();
        const bool lineEnd = code == '\n' || (code == '\r' && text.mid(i + 1, 1) == "\n");
        // A character kept as it is, here and last, for two reasons: a file's
        // line ends and backslashes are its own on a terminal; the rest need
        // no escape.
        if (as == Shown::AsFileOnTerminal && (lineEnd || code == '\\'))
            shown += c; // NOLINT(bugprone-branch-clone)
        else if (code == '\\')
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

void write(std::FILE *stream, const QByteArray &text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
    std::fflush(stream);
}

} // namespace

// Redirected to a file or a pipe, a file's contents stay exact; on a
// terminal, a record's texts (which may hold a device's strings) are escaped.
void printText(const QByteArray &text)
{
    const bool terminal = isatty(STDOUT_FILENO);
    write(stdout, terminal ? escaped(QString::fromUtf8(text), Shown::AsFileOnTerminal).toUtf8()
                           : text);
}

void printLine(const QString &line)
{
    write(stdout, (escaped(line) + '\n').toUtf8());
}

void printFields(const QStringList &fields)
{
    QStringList shown;
    for (const QString &field : fields)
        shown << escaped(field);
    write(stdout, (shown.join('\t') + '\n').toUtf8());
}

void printJson(const QJsonValue &value)
{
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    write(stdout, document.toJson(QJsonDocument::Compact) + '\n');
}

QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

void printNote(const QString &line)
{
    write(stderr, (escaped(line) + '\n').toUtf8());
}

// One terminal device, whether the two descriptors were opened apart or one
// is a copy of the other.
bool outputsShareTerminal()
{
    struct stat out {};
    struct stat err {};
    return isatty(STDOUT_FILENO) && isatty(STDERR_FILENO) && fstat(STDOUT_FILENO, &out) == 0
           && fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev
           && out.st_ino == err.st_ino;
}

int error(int status, const QString &message)
{
    printNote("kestrova-cli: " + message);
    return status;
}

} // namespace kestrova::cli
