/*
 * Implements the list command. The --config IDs are applied and the devices are listed with their
 * identity. They are then sorted by port and printed as tab-separated fields or as a JSON array.
 * portBefore splits each port into runs of digits and of other characters and compares them pair
 * by pair, digit runs as numbers.
 */
#include "listcommand.h"

#include "output.h"
#include "engine/devicechoice.h"
#include "engine/devicereader.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace kestrova::cli {

namespace {

QJsonValue textOrNull(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue();
}

QJsonObject jsonOf(const engine::ListedDevice &device)
{
    return {
        {"port", device.port},
        {"serial", device.serial},
        {"description", device.description},
        {"vendor_id", QString("0x%1").arg(device.vendorId, 4, 16, QChar('0'))},
        {"product_id", QString("0x%1").arg(device.productId, 4, 16, QChar('0'))},
        {"chip_id", textOrNull(engine::chipIdAt(device.port))},
    };
}

// The runs of digits and of other characters in a port's name.
QStringList runsOf(const QString &port)
{
    // Every character falls in exactly one run: "1-4.10" gives 1, -, 4, . and 10.
    static const QRegularExpression runs("[0-9]+|[^0-9]+");
    QStringList found;
    for (QRegularExpressionMatchIterator it = runs.globalMatch(port); it.hasNext();)
        found << it.next().captured();
    return found;
}

// A run of digits as a number of any length: without its leading zeros,
// a shorter one is the smaller.
int compareNumbers(QStringView left, QStringView right)
{
    // One digit is always kept, so "007" becomes "7" and "0" stays "0".
    while (left.size() > 1 && left.front() == u'0')
        left = left.sliced(1);
    while (right.size() > 1 && right.front() == u'0')
        right = right.sliced(1);
    // Once leading zeros are gone, a longer run is the larger number, and runs of equal length
    // compare in text order: "9" before "10" by length, "12" before "19" as text.
    if (left.size() != right.size())
        return left.size() < right.size() ? -1 : 1;
    return left.compare(right);
}

// Ports in the order of the hub's sockets: numbers compared as numbers, so
// that 1-4.2 comes before 1-4.10 and port2 before port10.
bool portBefore(const QString &left, const QString &right)
{
    const QStringList leftRuns = runsOf(left);
    const QStringList rightRuns = runsOf(right);
    for (qsizetype i = 0; i < std::min(leftRuns.size(), rightRuns.size()); ++i) {
        const QString &a = leftRuns.at(i);
        const QString &b = rightRuns.at(i);
        // A digit run against a run of other characters compares as text.
        const bool numbers = a.front().isDigit() && b.front().isDigit();
        if (const int order = numbers ? compareNumbers(a, b) : a.compare(b); order != 0)
            return order < 0;
    }
    // When all shared runs are equal, fewer runs come first: 1-4 before 1-4.2.
    if (leftRuns.size() != rightRuns.size())
        return leftRuns.size() < rightRuns.size();
    return left < right; // "01" and "1" too keep one order
}

} // namespace

QString ListCommand::description() const
{
    return "Lists the attached FTDI devices in the order of their ports, one per line: port, "
           "serial number and description, separated by tabs. Devices with FTDI's own IDs are "
           "listed (0403:6001 and the other FTDI chips, and 0403:0000, which some drivers have "
           "left on FT232Rs); with --config also those with the IDs FILE gives its product.";
}

void ListCommand::addOptions(QCommandLineParser &parser)
{
    ids.addTo(parser);
    parser.addOption(json);
}

int ListCommand::run(const QCommandLineParser &parser)
{
    // The IDs are applied before listing so that devices with FILE's IDs are among those listed.
    if (QString problem; !ids.apply(parser, problem))
        return error(BadUsage, problem);
    FT_STATUS status = FT_OK;
    std::optional<QList<engine::ListedDevice>> devices =
        engine::listDevices(status, engine::Identity::With);
    if (!devices)
        return error(DeviceFailed, QString("the devices cannot be listed (status %1)").arg(status));
    // portBefore ties only identical ports, which keep listDevices' order.
    std::stable_sort(devices->begin(), devices->end(),
                     [](const engine::ListedDevice &left, const engine::ListedDevice &right) {
                         return portBefore(left.port, right.port);
                     });
    if (parser.isSet(json)) {
        QJsonArray array;
        for (const engine::ListedDevice &device : *devices)
            array.append(jsonOf(device));
        printJson(array);
        return Done;
    }
    for (const engine::ListedDevice &device : *devices)
        printFields({device.port, device.serial, device.description});
    return Done;
}

} // namespace kestrova::cli
