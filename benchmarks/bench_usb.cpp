// What the device calls cost on USB: the control transfers one read and one
// verified programming make (alone, and as the main window programs: chip ID
// and raw image first), counted by kind on an emulated FT232R
// (umockdev, libusb and libftdi1 as in use), and their wall time against the
// emulation, beside the floor: 64 word reads for a read; 64 reads of the
// current contents, reset, modem poll, latency timer, 64 word writes and 64
// verifying reads for a programming.
//
//   umockdev-wrapper bench_usb [--smoke]    (--smoke: one run of each)
#include "d2xx/bus.h"
#include "d2xx/ft232r_image.h"
#include "d2xx/simulatedbus.h"
#include "emulatedusb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace kestrova;
using namespace kestrova::usbemu;
using Clock = std::chrono::steady_clock;

constexpr int kFloorRead = 64;
constexpr int kFloorProgramming = 64 + 3 + 64 + 64;
// The raw image read first is the one the programming starts from.
constexpr int kFloorWindowProgramming = 2 + kFloorProgramming;

struct Figures {
    std::vector<int> transfers; // of the first run, by request kind
    double medianMs = 0;
    int failures = 0;
};

// Runs `operation` `times` times, each on a handle of its own as the main
// window does (open, operate, close), and counts the transfers the operation
// itself makes in the first run.
Figures measure(EmulatedChip &chip, int times,
                const std::function<FT_STATUS(FT_HANDLE, int)> &operation)
{
    Figures figures;
    std::vector<double> millis;
    for (int run = 0; run < times; ++run) {
        FT_HANDLE handle = nullptr;
        if (FT_Open(0, &handle) != FT_OK) {
            ++figures.failures;
            continue;
        }
        chip.clearCounts();
        const Clock::time_point start = Clock::now();
        figures.failures += operation(handle, run) != FT_OK;
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (run == 0) {
            for (int kind = 0; kind < int(Request::Kinds); ++kind)
                figures.transfers.push_back(chip.requests(Request(kind)));
        }
        FT_Close(handle);
    }
    if (millis.empty())
        return figures;
    std::sort(millis.begin(), millis.end());
    figures.medianMs = millis[millis.size() / 2];
    return figures;
}

void print(const char *what, const Figures &figures, int floor)
{
    int total = 0;
    std::string kinds;
    for (int kind = 0; kind < int(Request::Kinds); ++kind) {
        const int count = figures.transfers[kind];
        total += count;
        if (count)
            kinds += (kinds.empty() ? "" : ", ") + std::to_string(count) + " "
                     + requestName(Request(kind));
    }
    std::printf("%-42s %4d transfers (floor %3d)  median %7.2f ms\n", what, total, floor,
                figures.medianMs);
    std::printf("%-42s      %s\n", "", kinds.c_str());
}

// The record the main window programs from the demo configuration, with a
// serial number of its own per run so that every programming changes the chip.
struct ProgramRecord {
    char manufacturer[FT_MANUFACTURER_BUFFER_SIZE] = "Kestrova";
    char manufacturerId[FT_MANUFACTURER_ID_BUFFER_SIZE] = "KV";
    char description[FT_DESCRIPTION_BUFFER_SIZE] = "Kestrova Demo Bridge";
    char serial[FT_SERIAL_NUMBER_BUFFER_SIZE] = "KV000000";
    FT_PROGRAM_DATA data = d2xx::factoryRecord();

    ProgramRecord()
    {
        data.Manufacturer = manufacturer;
        data.ManufacturerId = manufacturerId;
        data.Description = description;
        data.SerialNumber = serial;
    }
    FT_PROGRAM_DATA *withSerialFor(int run)
    {
        std::snprintf(serial, sizeof serial, "KV%06X", run);
        return &data;
    }
};

int run(int times)
{
    EmulatedUsb usb;
    EmulatedChip &chip = usb.plugNew(kFt232r, d2xx::freshImage("KV000000"));
    DWORD count = 0;
    if (FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK || count != 1) {
        std::fprintf(stderr, "bench_usb: the emulated chip is not there\n");
        return 1;
    }

    d2xx::DecodedImage read(d2xx::freshImage(""));
    ProgramRecord record;
    const Figures reading = measure(chip, times, [&](FT_HANDLE handle, int) {
        return FT_EE_Read(handle, &read.data);
    });
    const Figures programming = measure(chip, times, [&](FT_HANDLE handle, int round) {
        return FT_EE_Program(handle, record.withSerialFor(round));
    });
    // The main window's programming: the chip ID and the image before, for
    // the production record, then the programming from that image.
    const Figures windowProgramming = measure(chip, times, [&](FT_HANDLE handle, int round) {
        DWORD chipId = 0;
        UCHAR image[FT_EEPROM_IMAGE_SIZE];
        FT_STATUS status = FT_ReadChipId(handle, &chipId);
        if (status == FT_OK)
            status = FT_EE_ReadImage(handle, image, sizeof image);
        if (status == FT_OK)
            status = FT_EE_Program(handle, record.withSerialFor(times + round));
        return status;
    });
    d2xx::installBus(nullptr);
    if (reading.transfers.empty() || programming.transfers.empty()
        || windowProgramming.transfers.empty()) {
        std::fprintf(stderr, "bench_usb: the emulated chip could not be opened\n");
        return 1;
    }

    std::printf("== USB control transfers per operation on an emulated FT232R (%d run%s each)\n",
                times, times == 1 ? "" : "s");
    print("one read (FT_EE_Read)", reading, kFloorRead);
    print("one verified programming (FT_EE_Program)", programming, kFloorProgramming);
    print("chip ID, raw image, then programming", windowProgramming, kFloorWindowProgramming);
    std::printf("floor: a read %d word reads; a verified programming 64 + 3 + 64 + 64 = %d;\n"
                "       as the main window programs, 2 chip ID words first = %d\n",
                kFloorRead, kFloorProgramming, kFloorWindowProgramming);
    const int failures = reading.failures + programming.failures + windowProgramming.failures;
    if (failures)
        std::fprintf(stderr, "bench_usb: %d operations failed\n", failures);
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    return run(smoke ? 1 : 50);
}
