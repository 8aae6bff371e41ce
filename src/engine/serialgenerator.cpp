#include "serialgenerator.h"

#include "devicesettings.h"
#include "operatorlines.h"

#include <QRegularExpression>

#include <algorithm>

namespace kestrova::engine {

namespace {

// A generated serial number that is already taken is drawn again, this often at most.
const int maxDraws = 100;
const int generatedDigits = 6;
// Generated serial numbers need room for at least this many random digits.
const int minGeneratedDigits = 4;

} // namespace

SerialGenerator::SerialGenerator(UuidSource source) : uuids(std::move(source)) {}

QString SerialGenerator::draw(const QString &prefix, const IsTaken &isTaken) const
{
    static const QRegularExpression notAlphanumeric("[^0-9a-zA-Z]+");
    QString number;
    for (int draw = 0; draw < maxDraws; ++draw) {
        const QString digits =
            uuids().toString().toUpper().remove(notAlphanumeric).left(generatedDigits);
        number = prefix + digits;
        if (!isTaken(number.left(DeviceSettings::kSerialNumberLength)))
            break;
    }
    return number;
}

QString SerialGenerator::refusalOfPrefix(const QString &prefix)
{
    const int room = DeviceSettings::kSerialNumberLength - int(prefix.size());
    if (room >= minGeneratedDigits)
        return QString();
    return lines::prefixTooLong(prefix, std::max(room, 0), minGeneratedDigits);
}

} // namespace kestrova::engine
