#include "listcommand.h"

#include "output.h"
#include "engine/devicechoice.h"
#include "engine/devicereader.h"

#include <QJsonArray>
#include <QJsonObject>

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

} // namespace

QString ListCommand::description() const
{
    return "Lists the attached FTDI devices, one per line: port, serial number and "
           "description, separated by tabs.";
}

void ListCommand::addOptions(QCommandLineParser &parser)
{
    parser.addOption(json);
}

int ListCommand::run(const QCommandLineParser &parser)
{
    FT_STATUS status = FT_OK;
    const std::optional<QList<engine::ListedDevice>> devices =
        engine::listDevices(status, engine::Identity::With);
    if (!devices)
        return error(DeviceFailed, QString("the devices cannot be listed (status %1)").arg(status));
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
