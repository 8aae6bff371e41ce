// The positions of a station: where a fixture's unit is plugged in, by the
// name the operator knows it by and the port path the bus lists it at.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace kestrova::engine {

struct StationPosition {
    QString name;
    QString port;
    bool operator==(const StationPosition &other) const
    {
        return name == other.name && port == other.port;
    }
};

// The positions a list names, or why it cannot be used.
struct PositionList {
    QList<StationPosition> positions;
    QString problem; // empty: the list can be used
};

// Whether `port` is a port path the bus can list: BUS-PORT[.PORT...] on USB
// (1-4.2), or a device's name on the simulated bench (its file name without
// ".eeprom").
bool isPortPath(const QString &port);

// Reads entries "NAME:PORT" or "PORT" (then named by its port): names and
// ports unique, no entry empty, at least one entry (a single blank one is
// none). `what` names the list in
// the problem ("--ports", "[Station] Positions").
PositionList parsePositions(const QStringList &entries, const QString &what);

} // namespace kestrova::engine
