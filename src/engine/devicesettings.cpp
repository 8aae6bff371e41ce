/*
 * Converts device settings between the configuration file's keys and values, the D2XX
 * FT_PROGRAM_DATA structure and the strings the chip stores. Tables of member pointers tie each
 * file key to its DeviceSettings field and, for flags, to its FT_PROGRAM_DATA member, so keys(),
 * value(), setValue(), fromProgramData() and ProgramData walk the same lists in the same order.
 * CBUS functions are kept as positions in cbusFunctions(), with -1 for none.
 */
#include "devicesettings.h"

#include "operatorlines.h"
#include "d2xx/ft232r_image.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <limits>
#include <variant>

// Fills `chr` with zeros and copies at most len - 1 bytes, so the text always ends with a zero
// byte: with len 4, "ABCDE" becomes "ABC".
void QString2CharArray(QString str, char *chr, int len)
{
    if (!chr || len <= 0)
        return;
    std::memset(chr, 0, len);
    QByteArray latin1 = str.toLatin1(); // outside Latin-1: '?'
    latin1.replace('\0', '?');         // a zero byte would end the string early
    std::memcpy(chr, latin1.constData(), std::min<qsizetype>(latin1.size(), len - 1));
}

namespace kestrova::engine {

namespace {

using ProgramField = std::variant<WORD FT_PROGRAM_DATA::*, UCHAR FT_PROGRAM_DATA::*>;

// One text setting: its key, its field, and the length setValue cuts the text to.
struct TextField {
    const char *key;
    QString DeviceSettings::*setting;
    int maxLength; // 0: any length
};

// One check box: its key, its field, and the FT_PROGRAM_DATA member it is stored in, which may be
// a WORD or a UCHAR.
struct FlagField {
    const char *key;
    bool DeviceSettings::*setting;
    ProgramField programField;
};

// The keys in the order a configuration file holds them: the texts, the
// power, the flags (check boxes), the CBUS functions.
const TextField textFields[] = {
    {"VendorID", &DeviceSettings::vendorId, 0},
    {"ProduktID", &DeviceSettings::productId, 0},
    {"Manufacturer", &DeviceSettings::manufacturer, DeviceSettings::kManufacturerLength},
    {"Description", &DeviceSettings::description, DeviceSettings::kDescriptionLength},
    {"SerialNumber", &DeviceSettings::serialNumber, DeviceSettings::kSerialNumberLength},
    {"ManufacturerId", &DeviceSettings::manufacturerId, DeviceSettings::kManufacturerIdLength},
};

const FlagField flagFields[] = {
    {"PnP", &DeviceSettings::pnp, &FT_PROGRAM_DATA::PnP},
    {"PullDownEnable", &DeviceSettings::pullDownEnable, &FT_PROGRAM_DATA::PullDownEnableR},
    {"SelfPowered", &DeviceSettings::selfPowered, &FT_PROGRAM_DATA::SelfPowered},
    {"RemoteWakeUp", &DeviceSettings::remoteWakeUp, &FT_PROGRAM_DATA::RemoteWakeup},
    {"HighCurrent", &DeviceSettings::highCurrent, &FT_PROGRAM_DATA::HighDriveIOs},
    {"ExtOsc", &DeviceSettings::extOsc, &FT_PROGRAM_DATA::UseExtOsc},
    {"D2XXDriver", &DeviceSettings::d2xxDriver, &FT_PROGRAM_DATA::RIsD2XX},
    {"IO-Inversion/RXD", &DeviceSettings::invertRXD, &FT_PROGRAM_DATA::InvertRXD},
    {"IO-Inversion/TXD", &DeviceSettings::invertTXD, &FT_PROGRAM_DATA::InvertTXD},
    {"IO-Inversion/RTS", &DeviceSettings::invertRTS, &FT_PROGRAM_DATA::InvertRTS},
    {"IO-Inversion/CTS", &DeviceSettings::invertCTS, &FT_PROGRAM_DATA::InvertCTS},
    {"IO-Inversion/DTR", &DeviceSettings::invertDTR, &FT_PROGRAM_DATA::InvertDTR},
    {"IO-Inversion/DSR", &DeviceSettings::invertDSR, &FT_PROGRAM_DATA::InvertDSR},
    {"IO-Inversion/DCD", &DeviceSettings::invertDCD, &FT_PROGRAM_DATA::InvertDCD},
    {"IO-Inversion/RI", &DeviceSettings::invertRI, &FT_PROGRAM_DATA::InvertRI},
};

UCHAR FT_PROGRAM_DATA::*const cbusFields[DeviceSettings::kCbusPins] = {
    &FT_PROGRAM_DATA::Cbus0, &FT_PROGRAM_DATA::Cbus1, &FT_PROGRAM_DATA::Cbus2,
    &FT_PROGRAM_DATA::Cbus3, &FT_PROGRAM_DATA::Cbus4,
};

QString cbusKey(int pin)
{
    // Pin 2 gives "CBUS/CBus2", a key in the group CBUS.
    return QString("CBUS/CBus%1").arg(pin);
}

// The pin of a CBUS key; -1 for any other key.
int cbusPinOf(const QString &key)
{
    for (int pin = 0; pin < DeviceSettings::kCbusPins; ++pin) {
        if (key == cbusKey(pin))
            return pin;
    }
    return -1;
}

unsigned fieldValue(const FT_PROGRAM_DATA &data, const ProgramField &field)
{
    // std::visit reads the member whichever width it has and widens it to unsigned.
    return std::visit([&data](auto member) -> unsigned { return data.*member; }, field);
}

void setFieldValue(FT_PROGRAM_DATA &data, const ProgramField &field, unsigned value)
{
    std::visit(
        [&data, value](auto member) {
            // The value is cast to the member's own type, so a WORD member takes 16 bits and a
            // UCHAR member 8.
            data.*member = static_cast<std::remove_reference_t<decltype(data.*member)>>(value);
        },
        field);
}

// toInt() semantics, except that a whole number beyond int's range is held at
// the nearer end instead of wrapping round (toInt() reads 4294967297 as 1).
int wholeNumber(const QVariant &value)
{
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    // "3000000000" reads as a long long and is clamped to INT_MAX.
    if (ok)
        return int(std::clamp<qlonglong>(number, std::numeric_limits<int>::min(),
                                         std::numeric_limits<int>::max()));
    // Reached when toLongLong fails: a digit string too long even for long long, such as
    // "99999999999999999999", is held at INT_MAX, or at INT_MIN with a leading minus; any other
    // text, "12mA" say, gives 0.
    static const QRegularExpression digitsOnly("^\\s*[-+]?[0-9]+\\s*$");
    const QString text = value.toString();
    if (!digitsOnly.match(text).hasMatch())
        return 0;
    return text.trimmed().startsWith('-') ? std::numeric_limits<int>::min()
                                          : std::numeric_limits<int>::max();
}

int powerWithinRange(int milliamperes)
{
    return std::clamp(milliamperes, 0, DeviceSettings::kMaxPower);
}

// The characters of `text` that a USB string of the chip cannot hold, each
// once: those outside Latin-1, and U+0000, which would end the string.
QString unstorableCharacters(const QString &text)
{
    QString found;
    // toUcs4 gives one value per character even beyond U+FFFF, so such a character is reported
    // once rather than as two surrogate halves; "A€€" gives "€".
    for (const char32_t character : text.toUcs4()) {
        const QString shown = QString::fromUcs4(&character, 1);
        if ((character == 0 || character > 0xFF) && !found.contains(shown))
            found += shown;
    }
    return found;
}

// A function code as the form's CBUS list shows it: one without an entry is none.
int cbusCode(unsigned code)
{
    // With the 14 entries of cbusFunctions(), codes 0 to 13 keep their value and 14 or more become
    // -1.
    return code < unsigned(cbusFunctions().size()) ? int(code) : -1;
}

} // namespace

QString latin1Text(const char *buffer, std::size_t size)
{
    // qstrnlen stops at the first zero byte or after `size` bytes, so a buffer without a
    // terminator is read no further than its size.
    return QString::fromLatin1(buffer, qstrnlen(buffer, size));
}

const QStringList &cbusFunctions()
{
    // Each entry's position is the code programmed into a CBUS member and read back from it, and
    // setValue looks names up by position, so reordering the list changes what files and devices
    // mean.
    static const QStringList functions = {
        "TXDEN",  "PWREN#", "RXLED#", "TXLED#",  "TX_RX_LED#", "SLEEP#", "CLK48",
        "CLK24",  "CLK12",  "CLK6",   "IO_MODE", "BIT_WR",     "BIT_RD", "RXF/TXE/RD/WR",
    };
    return functions;
}

bool DeviceSettings::operator==(const DeviceSettings &other) const
{
    // Compares through value() for every key, so two settings are equal when they would write the
    // same file; CBUS pins without a function both read as an empty text.
    return std::all_of(keys().cbegin(), keys().cend(), [&](const QString &key) {
        return value(key) == other.value(key);
    });
}

const QStringList &DeviceSettings::keys()
{
    static const QStringList all = [] {
        QStringList keys;
        for (const TextField &field : textFields)
            keys << field.key;
        keys << kMaxPowerKey;
        for (const FlagField &field : flagFields)
            keys << field.key;
        for (int pin = 0; pin < kCbusPins; ++pin)
            keys << cbusKey(pin);
        return keys;
    }();
    return all;
}

QVariant DeviceSettings::value(const QString &key) const
{
    for (const TextField &field : textFields) {
        if (key == field.key)
            return this->*field.setting;
    }
    if (key == kMaxPowerKey)
        return maxPower;
    for (const FlagField &field : flagFields) {
        if (key == field.key)
            return this->*field.setting;
    }
    if (const int pin = cbusPinOf(key); pin >= 0)
        return cbus[pin] < 0 ? QString() : cbusFunctions().at(cbus[pin]);
    return QVariant();
}

void DeviceSettings::setValue(const QString &key, const QVariant &value)
{
    for (const TextField &field : textFields) {
        if (key == field.key) {
            const QString text = value.toString();
            // A longer text from a file is cut to the field's length here, not refused.
            this->*field.setting = field.maxLength > 0 ? text.left(field.maxLength) : text;
            return;
        }
    }
    if (key == kMaxPowerKey) {
        // Passed through wholeNumber and storablePower, so the value kept is one the chip can
        // store; powerNote tells the caller when that differs from what the file holds.
        maxPower = storablePower(wholeNumber(value));
        return;
    }
    for (const FlagField &field : flagFields) {
        if (key == field.key) {
            this->*field.setting = value.toBool();
            return;
        }
    }
    if (const int pin = cbusPinOf(key); pin >= 0)
        cbus[pin] = int(cbusFunctions().indexOf(value.toString()));
}

DeviceSettings DeviceSettings::fromProgramData(const FT_PROGRAM_DATA &data)
{
    DeviceSettings settings;
    // Four lower-case hex digits after 0x: a vendor ID of 0x1A gives "0x001a".
    settings.vendorId = QString("0x%1").arg(data.VendorId, 4, 16, QChar('0'));
    settings.productId = QString("0x%1").arg(data.ProductId, 4, 16, QChar('0'));
    settings.manufacturer = latin1Text(data.Manufacturer, FT_MANUFACTURER_BUFFER_SIZE);
    settings.manufacturerId = latin1Text(data.ManufacturerId, FT_MANUFACTURER_ID_BUFFER_SIZE);
    settings.description = latin1Text(data.Description, FT_DESCRIPTION_BUFFER_SIZE);
    settings.serialNumber = latin1Text(data.SerialNumber, FT_SERIAL_NUMBER_BUFFER_SIZE);
    settings.maxPower = storablePower(data.MaxPower);
    for (const FlagField &field : flagFields)
        settings.*field.setting = fieldValue(data, field.programField) != 0;
    for (int pin = 0; pin < kCbusPins; ++pin)
        settings.cbus[pin] = cbusCode(data.*cbusFields[pin]);
    return settings;
}

int DeviceSettings::storablePower(int milliamperes)
{
    const int held = powerWithinRange(milliamperes);
    return held + held % kPowerStep;
}

QString DeviceSettings::powerNote(const QVariant &value)
{
    const int asked = powerWithinRange(wholeNumber(value));
    const int stored = storablePower(asked);
    // Empty when the value needs no change to be stored; a value beyond the range is not reported
    // on its own, as `asked` is already held within it.
    if (stored == asked)
        return QString();
    return lines::powerStored(asked, kPowerStep, stored);
}

// A CBUS pin without a function, or with one CBUS4 lacks, would program a
// corrupt configuration; the three strings share the chip's string area. A
// serial number identifies the unit: one that would be programmed with '?'
// in place of a character is refused rather than given another number.
QString DeviceSettings::refusal() const
{
    // The checks run in this order and the first that fails is returned: a pin without a function,
    // lowest pin first, then CBUS4's code, the serial number's characters, and the strings'
    // combined length.
    for (int pin = 0; pin < kCbusPins; ++pin) {
        if (cbus[pin] < 0)
            return lines::cbusWithoutFunction(pin);
    }
    if (cbus[4] > kestrova::d2xx::kLastCbus4Code)
        return lines::cbus4Unsupported(cbusFunctions().at(cbus[4]));
    if (const QString unstorable = unstorableCharacters(serialNumber); !unstorable.isEmpty())
        return lines::serialUnstorable(serialNumber, unstorable);
    // Counts the strings as the chip would hold them, from a ProgramData built from these
    // settings.
    const std::size_t characters = kestrova::d2xx::stringCharacters(ProgramData(*this).data());
    if (characters > kestrova::d2xx::kMaxStringCharacters)
        return lines::stringsTooLong(qsizetype(characters),
                                     qsizetype(kestrova::d2xx::kMaxStringCharacters));
    return QString();
}

ProgramData::ProgramData(const DeviceSettings &settings, const ProductIds &ids)
{
    data_.Signature1 = 0x00000000;
    data_.Signature2 = 0xFFFFFFFF;
    data_.Version = 2;
    data_.VendorId = ids.vendorId;
    data_.ProductId = ids.productId;
    data_.USBVersionEnable = 1;
    data_.USBVersion = 0x0200;
    data_.USBVersionEnable5 = 1;
    data_.USBVersion5 = 0x0200;
    data_.EndpointSize = 64;
    data_.SerNumEnableR = 1;
    data_.MaxPower = WORD(settings.maxPower);
    for (const FlagField &field : flagFields)
        setFieldValue(data_, field.programField, settings.*field.setting ? 1 : 0);
    for (int pin = 0; pin < DeviceSettings::kCbusPins; ++pin)
        data_.*cbusFields[pin] = UCHAR(settings.cbus[pin]);
    // The buffers are members of this object and data_ points at them, so the structure data()
    // gives is usable only while this ProgramData lives.
    QString2CharArray(settings.manufacturer, manufacturer_, sizeof manufacturer_);
    QString2CharArray(settings.manufacturerId, manufacturerId_, sizeof manufacturerId_);
    QString2CharArray(settings.description, description_, sizeof description_);
    QString2CharArray(settings.serialNumber, serialNumber_, sizeof serialNumber_);
    data_.Manufacturer = manufacturer_;
    data_.ManufacturerId = manufacturerId_;
    data_.Description = description_;
    data_.SerialNumber = serialNumber_;
}

QString ProgramData::serialNumber() const
{
    // Gives the serial number as cut and converted for the chip, not as the settings hold it.
    return latin1Text(serialNumber_, sizeof serialNumber_);
}

} // namespace kestrova::engine
