#include "checkdigit.h"

namespace kestrova::engine::checkdigit {

namespace {

const QString characters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The Luhn sum of `text` with the rightmost character doubled when
// `doubleRightmost` (text without its check character), else the one left
// of it (text with it).
std::optional<int> luhnSum(const QString &text, int base, bool doubleRightmost)
{
    int sum = 0;
    bool doubled = doubleRightmost;
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        const std::optional<int> value = base36Value(text.at(i));
        if (!value || *value >= base)
            return std::nullopt;
        int addend = doubled ? 2 * *value : *value;
        addend = addend / base + addend % base;
        sum += addend;
        doubled = !doubled;
    }
    return sum;
}

} // namespace

std::optional<int> base36Value(QChar c)
{
    const qsizetype index = characters.indexOf(c.toUpper());
    return index < 0 ? std::nullopt : std::optional<int>(int(index));
}

QChar base36Character(int value)
{
    return characters.at(value);
}

std::optional<QChar> luhn(const QString &text, int base)
{
    const std::optional<int> sum = luhnSum(text, base, true);
    if (!sum)
        return std::nullopt;
    return base36Character((base - *sum % base) % base);
}

bool passesLuhn(const QString &text, int base)
{
    const std::optional<int> sum = luhnSum(text, base, false);
    return !text.isEmpty() && sum && *sum % base == 0;
}

} // namespace kestrova::engine::checkdigit
