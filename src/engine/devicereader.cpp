/*
 * Reads an attached device through a DeviceSession: readWith finds and opens the chosen device,
 * runs one device call on its handle and turns the result into a JobOutcome, logging each step.
 * The public readers differ only in that call and in what they keep of its result.
 */
#include "devicereader.h"

#include "devicesession.h"
#include "operatorlines.h"
#include "d2xx/bus.h"

#include <algorithm>

namespace kestrova::engine {

namespace {

// Marks the outcome failed with `line`, logs the line and returns the changed copy; the port,
// status and serial already entered are kept.
JobOutcome failed(JobOutcome outcome, const QString &line, const DeviceFinder::Log &log)
{
    outcome.device = JobOutcome::Device::Failed;
    outcome.ending = Ending::DeviceFailed;
    outcome.outcome = line;
    log(line);
    return outcome;
}

// Finds and opens the chosen device and reads it with `read`, a device call.
template <class Read>
JobOutcome readWith(const DeviceChoice &choice, const DeviceFinder::Log &log, Read read)
{
    JobOutcome outcome;
    outcome.job = JobOutcome::Job::Read;
    const DeviceSession session(
        choice, [](const ListedDevice &) { return QString(lines::openDevice); }, log);
    // A device that is missing, one of several or not listed ends the read here with the finder's
    // line; a failed open goes on to the open-failed line below.
    if (session.refusedInto(outcome))
        return outcome;
    // Entered before the open is checked, so even a failed read names the device found.
    outcome.serialBefore = session.device().serial;
    if (!session.isOpen())
        return failed(outcome, lines::readOpenFailed, log);
    outcome.status = read(session.handle());
    if (outcome.status != FT_OK)
        return failed(outcome, lines::readFailed, log);
    log(lines::readDone);
    outcome.device = JobOutcome::Device::Read;
    return outcome;
}

} // namespace

JobOutcome readDevice(const DeviceChoice &choice, FT_PROGRAM_DATA &data,
                      const DeviceFinder::Log &log)
{
    return readWith(choice, log, [&data](FT_HANDLE handle) { return FT_EE_Read(handle, &data); });
}

JobOutcome readImage(const DeviceChoice &choice, QByteArray &image, const DeviceFinder::Log &log)
{
    return readWith(choice, log, [&image](FT_HANDLE handle) {
        image = imageOf(handle);
        // An empty image stands for a failed read; it is mapped to an EEPROM read failure so that
        // the common failure path logs it.
        return image.isEmpty() ? FT_STATUS(FT_EEPROM_READ_FAILED) : FT_STATUS(FT_OK);
    });
}

JobOutcome readSettings(const DeviceChoice &choice, DeviceSettings &settings,
                        const DeviceFinder::Log &log)
{
    // Its header and string buffers take what the device holds; a read
    // replaces every field.
    ProgramData read{DeviceSettings()};
    const JobOutcome outcome = readDevice(choice, read.data(), log);
    // `settings` is left as it was unless the read succeeded.
    if (outcome.device == JobOutcome::Device::Read)
        settings = DeviceSettings::fromProgramData(read.data());
    return outcome;
}

QString chipIdText(DWORD chipId)
{
    // An ID listed in kBlankChipIds gives an empty text; any other, 0x1A2B say, gives
    // "0x00001A2B".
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
    // The handle is closed before returning, whether or not the ID was read.
    FT_Close(handle);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace kestrova::engine
