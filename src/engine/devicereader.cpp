#include "devicereader.h"

#include "d2xx/bus.h"

#include <algorithm>

namespace kestrova::engine {

namespace {

ReadOutcome failed(ReadOutcome outcome, Ending ending, const QString &line,
                   const DeviceFinder::Log &log)
{
    outcome.ending = ending;
    outcome.failure = line;
    log(line);
    return outcome;
}

} // namespace

ReadOutcome readDevice(const DeviceChoice &choice, FT_PROGRAM_DATA &data,
                       const DeviceFinder::Log &log)
{
    DeviceFinder finder(choice, log);
    ReadOutcome outcome;
    const bool found = finder.find();
    outcome.status = finder.status();
    outcome.device = finder.device();
    if (!found) {
        outcome.ending = finder.ending();
        outcome.failure = finder.refusal();
        return outcome;
    }
    log("Open Device");
    FT_HANDLE handle = nullptr;
    outcome.status = finder.open(handle);
    if (outcome.status != FT_OK && finder.ending() == Ending::SeveralDevices) {
        outcome.ending = finder.ending();
        outcome.failure = finder.refusal();
        return outcome;
    }
    if (outcome.status != FT_OK)
        return failed(outcome, Ending::DeviceFailed, "Open FAILED!", log);
    outcome.status = FT_EE_Read(handle, &data);
    FT_Close(handle);
    if (outcome.status != FT_OK)
        return failed(outcome, Ending::DeviceFailed, "FT_GetDeviceType FAILED!", log);
    log("Read Deviceinfo");
    outcome.read = true;
    return outcome;
}

ReadOutcome readSettings(const DeviceChoice &choice, DeviceSettings &settings,
                         const DeviceFinder::Log &log)
{
    // Its header and string buffers take what the device holds; a read
    // replaces every field.
    ProgramData read{DeviceSettings()};
    const ReadOutcome outcome = readDevice(choice, read.data(), log);
    if (outcome.read)
        settings = DeviceSettings::fromProgramData(read.data());
    return outcome;
}

QString chipIdText(DWORD chipId)
{
    const auto &blank = d2xx::kBlankChipIds;
    if (std::find(blank.cbegin(), blank.cend(), chipId) != blank.cend())
        return QString();
    return "0x" + QString("%1").arg(chipId, 8, 16, QChar('0')).toUpper();
}

QString chipIdOf(FT_HANDLE handle)
{
    DWORD chipId = 0;
    return FT_ReadChipId(handle, &chipId) == FT_OK ? chipIdText(chipId) : QString();
}

QByteArray imageOf(FT_HANDLE handle)
{
    QByteArray image(FT_EEPROM_IMAGE_SIZE, '\0');
    if (FT_EE_ReadImage(handle, reinterpret_cast<UCHAR *>(image.data()), DWORD(image.size()))
        != FT_OK)
        return QByteArray();
    return image;
}

std::optional<QString> chipIdAt(const QString &port)
{
    QByteArray path = port.toLatin1();
    FT_HANDLE handle = nullptr;
    if (FT_OpenEx(path.data(), FT_OPEN_BY_LOCATION, &handle) != FT_OK)
        return std::nullopt;
    const QString text = chipIdOf(handle);
    FT_Close(handle);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace kestrova::engine
