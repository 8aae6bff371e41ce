// Check characters of planned serial numbers: the Luhn algorithm over
// decimal digits (mod 10) or over the digits and letters 0-9A-Z (mod 36).
#pragma once

#include <QChar>
#include <QString>

#include <optional>

namespace kestrova::engine::checkdigit {

// The value of `c` among the 36 characters 0-9A-Z (a small letter as its
// capital); none for any other character.
std::optional<int> base36Value(QChar c);
// The character of `value` (0 to 35) among 0-9A-Z.
QChar base36Character(int value);

// The Luhn mod `base` check character (base 10 or 36) for `text`, whose
// characters all have values below `base`; none when one has not.
std::optional<QChar> luhn(const QString &text, int base);

// Whether `text`, its last character the check character, passes Luhn mod `base`.
bool passesLuhn(const QString &text, int base);

} // namespace kestrova::engine::checkdigit
