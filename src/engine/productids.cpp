/*
 * Turns a configuration's vendor and product ID texts into a ProductIds and tells the device layer
 * which IDs to list. idIn parses one text, productIdsOf falls back to the chip's own pair, and
 * listProductIds passes the result to FT_SetVIDPID.
 */
#include "productids.h"

#include "devicesettings.h"

#include "ftd2xx.h"

#include <QRegularExpression>

#include <optional>

namespace kestrova::engine {

namespace {

// "0x1A2B" (or "1A2B"), any letter case; none for anything else and for 0.
std::optional<quint16> idIn(const QString &text)
{
    // At most four hex digits, so the value always fits in quint16 before the cast.
    static const QRegularExpression hexId("^(0[xX])?([0-9A-Fa-f]{1,4})$");
    const QRegularExpressionMatch match = hexId.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const auto id = quint16(match.captured(2).toUInt(nullptr, 16));
    // A zero is rejected here, so productIdsOf falls back to the chip's own pair.
    return id != 0 ? std::optional(id) : std::nullopt;
}

} // namespace

ProductIds productIdsOf(const DeviceSettings &settings)
{
    const std::optional<quint16> vendor = idIn(settings.vendorId);
    const std::optional<quint16> product = idIn(settings.productId);
    if (!vendor || !product)
        return {};
    return {*vendor, *product};
}

void listProductIds(const ProductIds &ids)
{
    if (ids.isChipsOwn())
        FT_SetVIDPID(0, 0);
    else
        FT_SetVIDPID(ids.vendorId, ids.productId);
}

} // namespace kestrova::engine
