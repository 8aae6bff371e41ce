// Generated serial numbers: a manufacturer prefix and six random hexadecimal digits.
#pragma once

#include <QString>
#include <QUuid>

#include <functional>

namespace kestrova::engine {

class SerialGenerator
{
public:
    using UuidSource = std::function<QUuid()>;
    using IsTaken = std::function<bool(const QString &)>;

    explicit SerialGenerator(UuidSource uuids = &QUuid::createUuid);

    // `prefix` followed by the first six hexadecimal digits, in upper case,
    // of a new random UUID. A number that `isTaken` (asked about the number as
    // the serial number field holds it: its first 15 characters) is drawn
    // again, up to 100 times; the last draw is returned then.
    QString draw(const QString &prefix, const IsTaken &isTaken) const;

    // A prefix that leaves room for fewer than four generated digits would
    // give every device the same number, or nearly so: the line that refuses
    // it, or empty when it leaves room enough.
    static QString refusalOfPrefix(const QString &prefix);

private:
    UuidSource uuids;
};

} // namespace kestrova::engine
