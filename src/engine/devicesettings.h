// The settings of a device's EEPROM as people edit them: the form shows them,
// a configuration file stores them, programming turns them into an image.
#pragma once

#include "ftd2xx.h"
#include "productids.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>

// Writes `str` into the `len`-byte buffer `chr` as a zero-terminated Latin-1
// string: at most len - 1 characters, a character outside Latin-1 (or U+0000,
// which cannot stand inside such a string) as '?'.
void QString2CharArray(QString str, char *chr, int len);

namespace kestrova::engine {

// The CBUS pin functions; an entry's position is its function code.
const QStringList &cbusFunctions();

struct DeviceSettings {
    static constexpr int kCbusPins = 5;
    // What the text fields hold at most; a longer text is cut, as the form's fields cut it.
    static constexpr int kManufacturerLength = 11;
    static constexpr int kDescriptionLength = 27;
    static constexpr int kSerialNumberLength = 15;
    static constexpr int kManufacturerIdLength = 15;
    static constexpr int kMaxPower = 500;
    // The chip stores Max Power in steps of this many mA.
    static constexpr int kPowerStep = 2;
    static constexpr const char *kMaxPowerKey = "MaxPower";

    // Shown after a read. Programming writes 0x0403 and 0x6001 unless the
    // configuration file in use asks for a product's own (productids.h).
    QString vendorId;
    QString productId;
    QString manufacturer;
    QString description;
    QString serialNumber;
    // The prefix of generated serial numbers; a read shows the serial number
    // without its last six characters.
    QString manufacturerId;
    int maxPower = 0; // mA
    bool pnp = false;
    bool pullDownEnable = false;
    bool selfPowered = false;
    bool remoteWakeUp = false;
    bool highCurrent = false;
    bool extOsc = false;
    bool d2xxDriver = false;
    bool invertRXD = false;
    bool invertTXD = false;
    bool invertRTS = false;
    bool invertCTS = false;
    bool invertDTR = false;
    bool invertDSR = false;
    bool invertDCD = false;
    bool invertRI = false;
    // Function codes (positions in cbusFunctions()); -1: no function.
    std::array<int, kCbusPins> cbus = {-1, -1, -1, -1, -1};

    bool operator==(const DeviceSettings &other) const;
    bool operator!=(const DeviceSettings &other) const { return !(*this == other); }

    // The configuration keys, in the order a file is written and read:
    // "VendorID" ... "D2XXDriver", "IO-Inversion/RXD" ..., "CBUS/CBus0" ...
    static const QStringList &keys();
    // A setting by its key, as a configuration file stores it: a text, a
    // whole number, a boolean, or a CBUS function's name (empty for none).
    QVariant value(const QString &key) const;
    // Sets a setting from a stored value the way the form takes it: a text
    // cut to its field, a number that is not whole as 0, one beyond 0..500
    // held at the nearer end and an odd Max Power as storablePower() gives
    // it, a boolean false for "", "0" and "false"
    // in any case, a CBUS name matched exactly (case included) or none.
    // A missing value (invalid QVariant) gives an empty text, 0, false or no
    // function. Unknown keys are ignored.
    void setValue(const QString &key, const QVariant &value);

    // The settings a device's EEPROM record shows (the form after a read).
    static DeviceSettings fromProgramData(const FT_PROGRAM_DATA &data);

    // A Max Power the chip can store: held within 0..500 mA, and an odd
    // value rounded up to the next 2 mA step, so that the device never asks
    // the USB host for less current than it was meant to.
    static int storablePower(int milliamperes);
    // The log line that says which Max Power a stored value (as setValue
    // takes it) programs when that is another current than it gives; empty
    // when it programs that very current or only the range holds it.
    static QString powerNote(const QVariant &value);

    // Why the chip cannot be programmed with these settings, as a log line
    // made by lines::refusal(); empty when it can.
    QString refusal() const;
};

// The record that programs `settings` into an FT232R, with the buffers its
// strings point at. The IDs are `ids`, the USB version and the endpoint size
// fixed; every other field comes from the settings.
class ProgramData
{
public:
    explicit ProgramData(const DeviceSettings &settings, const ProductIds &ids = ProductIds());
    ProgramData(const ProgramData &) = delete;
    ProgramData &operator=(const ProgramData &) = delete;

    FT_PROGRAM_DATA &data() { return data_; }
    const FT_PROGRAM_DATA &data() const { return data_; }
    // The serial number as it goes into the chip (Latin-1, cut to its buffer).
    QString serialNumber() const;

private:
    FT_PROGRAM_DATA data_{};
    char manufacturer_[FT_MANUFACTURER_BUFFER_SIZE]{};
    char manufacturerId_[FT_MANUFACTURER_ID_BUFFER_SIZE]{};
    char description_[FT_DESCRIPTION_BUFFER_SIZE]{};
    char serialNumber_[FT_SERIAL_NUMBER_BUFFER_SIZE]{};
};

// The zero-terminated Latin-1 text in a buffer of `size` bytes.
QString latin1Text(const char *buffer, std::size_t size);

} // namespace kestrova::engine
