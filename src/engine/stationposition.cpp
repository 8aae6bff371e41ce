/*
 * Reads and checks a station's position list. parsePositions splits each entry at its last colon
 * into a name and a port, and an entry without a colon is named by its port. The first empty,
 * nameless, non-port or repeated entry refuses the whole list, with the problem worded by
 * refused(). isPortPath accepts a USB port path on any bus, and a bench device name only while the
 * active bus is the simulated one.
 */
#include "stationposition.h"

#include "d2xx/simulatedbus.h"

#include <QRegularExpression>
#include <QSet>

namespace kestrova::engine {

namespace {

bool onSimulatedBench()
{
    // True only when the active bus object is the simulated bench; any other bus, or none, gives
    // false.
    return dynamic_cast<d2xx::SimulatedBus *>(d2xx::activeBus().get()) != nullptr;
}

PositionList refused(const QString &what, const QString &why)
{
    // An empty list with its problem line: refused("--ports", "an entry is empty.") gives "--ports
    // cannot be used: an entry is empty."
    return {{}, QString("%1 cannot be used: %2").arg(what, why)};
}

} // namespace

bool isPortPath(const QString &port)
{
    // "1-4.2" matches (bus 1, port 4, then port 2); "1-" and "1-4." do not.
    static const QRegularExpression usbPath("^[0-9]+-[0-9]+(\\.[0-9]+)*$");
    // A bench device's name is a file name; the list's own separators and
    // anything a terminal or a path would take apart are left out.
    static const QRegularExpression benchName("^[A-Za-z0-9_+-][A-Za-z0-9_.+-]*$");
    // The USB pattern is tried first, so the bus is looked at only for names that are not USB
    // paths.
    return usbPath.match(port).hasMatch() || (onSimulatedBench() && benchName.match(port).hasMatch());
}

PositionList parsePositions(const QStringList &entries, const QString &what)
{
    // A single blank entry, as an empty setting gives, counts as no entry at all.
    if (entries.isEmpty() || (entries.size() == 1 && entries.constFirst().trimmed().isEmpty()))
        return refused(what, "no position is listed.");
    PositionList list;
    QSet<QString> names;
    QSet<QString> ports;
    for (const QString &entry : entries) {
        // The last colon splits, so "A:B:1-4" gives the name "A:B" and the port "1-4"; with no
        // colon, left(0) is empty and mid(0) is the whole entry.
        const qsizetype colon = entry.lastIndexOf(':');
        StationPosition position{entry.left(std::max<qsizetype>(colon, 0)).trimmed(),
                                 entry.mid(colon + 1).trimmed()};
        if (colon < 0)
            position.name = position.port;
        if (position.name.isEmpty() && position.port.isEmpty())
            return refused(what, "an entry is empty.");
        if (position.name.isEmpty())
            return refused(what, QString("the entry \"%1\" has no name before its colon.").arg(entry));
        if (!isPortPath(position.port))
            return refused(what, QString("\"%1\" is not a port path (BUS-PORT[.PORT...], "
                                         "e.g. 1-4.2).")
                                     .arg(position.port));
        // Names and ports are checked apart: "a:1-1" followed by "a:1-2" is refused for its name
        // alone.
        if (names.contains(position.name) || ports.contains(position.port))
            return refused(what, QString("the entry \"%1\" repeats a name or a port.").arg(entry));
        names << position.name;
        ports << position.port;
        list.positions << position;
    }
    return list;
}

} // namespace kestrova::engine
