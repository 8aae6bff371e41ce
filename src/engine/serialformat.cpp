/*
 * Parses a SerialFormat text into fields (literals, date parts, exactly one counter and Luhn check
 * characters) and renders numbers from a counter and a day. parse walks the braces left to right
 * and addField classifies each name; checksCharacters then tests the characters before {luhn36}.
 * Any failure leaves one problem line through fail and stops parsing. number joins the fields in
 * order, so each check character covers the text built before it.
 */
#include "serialformat.h"

#include "checkdigit.h"

#include <QRegularExpression>

namespace kestrova::engine {

namespace {

// A counter wider than this would not fit a serial number anyway, and keeps
// every counter within 64 bits in any base.
const int widestCounter = 12;

bool hasWeek(const QString &written)
{
    // Case-insensitive, as addField lowercases each name.
    return written.contains("{ww}", Qt::CaseInsensitive);
}

QString twoDigits(int value)
{
    // Only the last two digits: 2024 gives "24", 7 gives "07".
    return QString("%1").arg(value % 100, 2, 10, QChar('0'));
}

} // namespace

SerialFormat SerialFormat::parse(const QString &text, const QString &prefix)
{
    SerialFormat format;
    format.written_ = text;
    format.prefix_ = prefix;
    // at is where the text not yet consumed starts.
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype open = text.indexOf('{', at);
        const qsizetype close = open < 0 ? -1 : text.indexOf('}', open);
        // With no further brace pair the rest is literal, unless a '}' or an unclosed '{' remains,
        // as in "AB{n:4".
        if (open < 0 || close < 0) {
            if (text.indexOf('}', at) >= 0 || open >= 0) {
                format.fail("a brace is not closed or not opened");
                return format;
            }
            format.fields_.append({Field::Kind::Literal, text.mid(at)});
            break;
        }
        // A '}' before the next '{', as in "A}B{n:4}", has no brace that opens it.
        if (text.mid(at, open - at).contains('}')) {
            format.fail("a brace is not closed or not opened");
            return format;
        }
        if (open > at)
            format.fields_.append({Field::Kind::Literal, text.mid(at, open - at)});
        // addField has already recorded the problem through fail.
        if (!format.addField(text.mid(open + 1, close - open - 1)))
            return format;
        at = close + 1;
    }
    // A format without a counter is refused; the characters are checked only when one is present.
    if (format.width_ == 0)
        format.fail("it has no counter {n:WIDTH}");
    else
        format.checksCharacters();
    return format;
}

bool SerialFormat::addField(const QString &name)
{
    // Leading zeros of the width are skipped, so "n:06x" gives width 6 in base 16; a width of 0
    // never matches. No suffix or d is decimal, x hexadecimal, z base 36.
    static const QRegularExpression counter("^n:0*([1-9][0-9]*)([dxz]?)$",
                                            QRegularExpression::CaseInsensitiveOption);
    const QString lower = name.toLower();
    using Kind = Field::Kind;
    // The prefix becomes literal text here, so checksCharacters also judges its characters.
    if (lower == "prefix") {
        fields_.append({Kind::Literal, prefix_});
    } else if (lower == "yy" || lower == "yyyy" || lower == "ww" || lower == "ddd") {
        const Kind kind = lower == "yy"     ? Kind::Year2
                          : lower == "yyyy" ? Kind::Year4
                          : lower == "ww"   ? Kind::Week
                                            : Kind::DayOfYear;
        fields_.append({kind, QString()});
    } else if (lower == "luhn10" || lower == "luhn36") {
        fields_.append({lower == "luhn10" ? Kind::Luhn10 : Kind::Luhn36, QString()});
    } else if (const QRegularExpressionMatch match = counter.match(name); match.hasMatch()) {
        // A second counter is refused even when it matches the first.
        if (width_ > 0)
            return fail("it has more than one counter");
        width_ = match.captured(1).toInt();
        const QString base = match.captured(2).toLower();
        base_ = base == "x" ? 16 : base == "z" ? 36 : 10;
        // At 12 characters the largest counter, 36^12 - 1 (about 4.7e18), still fits in qint64.
        if (width_ > widestCounter)
            return fail(QString("its counter is wider than %1 characters").arg(widestCounter));
        fields_.append({Kind::Counter, QString()});
    } else {
        return fail(QString("{%1} is not one of its fields").arg(name));
    }
    return true;
}

// A Luhn mod 36 character is computed over every character before it, so
// those that the prefix or the literal text put there must be among 0-9A-Z.
bool SerialFormat::checksCharacters()
{
    QString before;
    for (const Field &field : std::as_const(fields_)) {
        if (field.kind == Field::Kind::Luhn36) {
            for (const QChar c : std::as_const(before)) {
                if (!checkdigit::base36Value(c))
                    return fail(
                        QString("{luhn36} follows '%1', which is not a digit or a letter A-Z")
                            .arg(c));
            }
        }
        // Fields other than literals add a '0' here, so the check falls on the literal and prefix
        // text.
        before += field.kind == Field::Kind::Literal ? field.text : QString("0");
    }
    return true;
}

bool SerialFormat::fail(const QString &why)
{
    // The message quotes the format as written.
    problem_ = QString("SerialFormat %1 cannot make serial numbers: %2").arg(written_, why);
    return false;
}

QString SerialFormat::identity() const
{
    QString text = written_;
    // Replaced case-insensitively, matching how addField reads {prefix}.
    return text.replace("{prefix}", prefix_, Qt::CaseInsensitive);
}

qint64 SerialFormat::largestCounter() const
{
    // base^width - 1: width 4 in base 16 gives 65535.
    qint64 largest = 1;
    for (int digit = 0; digit < width_; ++digit)
        largest *= base_;
    return largest - 1;
}

std::optional<qint64> SerialFormat::counterOf(const QString &text) const
{
    bool ok = false;
    // Read in the counter's base after trimming; a negative value, or one too wide such as "1000"
    // for width 3 in base 10, gives none.
    const qint64 value = text.trimmed().toLongLong(&ok, base_);
    if (!ok || value < 0 || value > largestCounter())
        return std::nullopt;
    return value;
}

QString SerialFormat::counterText(qint64 counter) const
{
    // Zero-padded to the width and upper-cased, so 255 in {n:4x} gives "00FF".
    return QString("%1").arg(counter, width_, base_, QChar('0')).toUpper();
}

QString SerialFormat::number(qint64 counter, const QDate &day) const
{
    // weekNumber sets weekYear to the ISO week's year; a day early in January can belong to the
    // last week of the year before, so with {ww} the year fields follow the week's year.
    int weekYear = day.year();
    const int week = day.weekNumber(&weekYear);
    const int year = hasWeek(written_) ? weekYear : day.year();
    QString text;
    for (const Field &field : fields_) {
        switch (field.kind) {
        case Field::Kind::Literal:
            text += field.text;
            break;
        case Field::Kind::Year2:
            text += twoDigits(year);
            break;
        case Field::Kind::Year4:
            text += QString("%1").arg(year, 4, 10, QChar('0'));
            break;
        case Field::Kind::Week:
            text += twoDigits(week);
            break;
        case Field::Kind::DayOfYear:
            text += QString("%1").arg(day.dayOfYear(), 3, 10, QChar('0'));
            break;
        case Field::Kind::Counter:
            text += counterText(counter);
            break;
        case Field::Kind::Luhn10: {
            static const QRegularExpression notDigits("[^0-9]");
            // Luhn mod 10 uses only the decimal digits built so far; letters are dropped.
            const QString digits = QString(text).remove(notDigits);
            // When luhn gives no character, '0' takes its place, so the number keeps its length.
            text += checkdigit::luhn(digits, 10).value_or(QChar('0'));
            break;
        }
        case Field::Kind::Luhn36:
            // Luhn mod 36 runs over every character built so far.
            text += checkdigit::luhn(text, 36).value_or(QChar('0'));
            break;
        }
    }
    return text;
}

} // namespace kestrova::engine
