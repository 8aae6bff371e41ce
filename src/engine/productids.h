// A product's own USB IDs: a configuration file's VendorID and ProduktID,
// which programming writes in place of the chip's own, and which devices are
// then listed with besides them.
#pragma once

#include <QtGlobal>

namespace kestrova::engine {

struct DeviceSettings;

struct ProductIds {
    // An FT232R's own IDs, which every unit gets unless a file asks otherwise.
    static constexpr quint16 kChipVendorId = 0x0403;
    static constexpr quint16 kChipProductId = 0x6001;

    quint16 vendorId = kChipVendorId;
    quint16 productId = kChipProductId;

    bool isChipsOwn() const { return vendorId == kChipVendorId && productId == kChipProductId; }
    bool operator==(const ProductIds &other) const
    {
        return vendorId == other.vendorId && productId == other.productId;
    }
};

// The IDs that the settings' vendor and product ID texts ask for ("0x1A2B",
// as a file stores them). The chip's own when either is missing or not a
// hexadecimal number of one to four digits, or when either is 0: a file
// saved after reading a chip that a driver left with product ID 0 then
// repairs the chips it programs instead of passing the fault on.
ProductIds productIdsOf(const DeviceSettings &settings);

// From now on the device layer lists the devices with `ids` too
// (FT_SetVIDPID); the chip's own IDs add none, and take earlier ones away.
void listProductIds(const ProductIds &ids);

} // namespace kestrova::engine
