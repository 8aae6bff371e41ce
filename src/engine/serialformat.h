// The format of a sequence of serial numbers, as [Production] SerialFormat
// gives it: literal text and fields in braces.
//
//   {prefix}   the settings' manufacturer ID
//   {yy}       the year, two digits ({yyyy}: four); the ISO week's year when
//              the format has {ww}
//   {ww}       the ISO week, two digits
//   {ddd}      the day of the year, three digits
//   {n:W}      the counter, W characters wide with leading zeros: decimal,
//              {n:Wx} hexadecimal, {n:Wz} base 36 (digits, then A-Z)
//   {luhn10}   a Luhn mod 10 check digit over the decimal digits before it
//   {luhn36}   a Luhn mod 36 check character over all characters before it
//
// Exactly one counter; the date is the day the number is drawn, the counter
// runs on across days. Every number of a format has the same length.
#pragma once

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

namespace kestrova::engine {

class SerialFormat
{
public:
    // Parses `text` with `prefix` for {prefix}; problem() says what is wrong.
    static SerialFormat parse(const QString &text, const QString &prefix);

    // Why the format cannot make numbers (one line); empty when it can.
    const QString &problem() const { return problem_; }
    // The format as written, with the prefix in place of {prefix}.
    QString identity() const;

    int counterWidth() const { return width_; }
    int counterBase() const { return base_; }
    // The largest counter the width holds.
    qint64 largestCounter() const;
    // The counter written in the counter's base (a value of SerialFirst or
    // SerialLast); none when it is not a number of that base, or too large.
    std::optional<qint64> counterOf(const QString &text) const;
    // The counter as the number shows it.
    QString counterText(qint64 counter) const;

    // The number with `counter` on `day`.
    QString number(qint64 counter, const QDate &day) const;

private:
    struct Field {
        enum class Kind { Literal, Year2, Year4, Week, DayOfYear, Counter, Luhn10, Luhn36 };
        Kind kind = Kind::Literal;
        QString text; // a literal's text
    };

    bool addField(const QString &name);
    bool fail(const QString &why);
    bool checksCharacters();

    QString written_;
    QString prefix_;
    QList<Field> fields_;
    int width_ = 0;
    int base_ = 10;
    QString problem_;
};

} // namespace kestrova::engine
