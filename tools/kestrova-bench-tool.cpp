// Companion of the simulated bench: makes factory-fresh FT232R device files
// and decodes a device file's EEPROM image for the user.
//
//   kestrova-bench-tool new FILE SERIAL   write a factory-fresh image
//   kestrova-bench-tool show FILE         print the image's settings
//   kestrova-bench-tool serial FILE       print the image's serial number
#include "d2xx/benchdir.h"
#include "d2xx/ft232r_image.h"
#include "d2xx/simulatedbus.h"

#include <cstdio>
#include <iterator>
#include <string>

namespace {

using namespace kestrova::d2xx;

// The CBUS pin functions by code, as the main window's lists name them.
const char *const cbusFunctions[] = {
    "TXDEN", "PWREN#", "RXLED#", "TXLED#",  "TX_RX_LED#", "SLEEP#", "CLK48",
    "CLK24", "CLK12",  "CLK6",   "IO_MODE", "BIT_WR",     "BIT_RD", "RXF/TXE/RD/WR",
};

// Exit code 2 marks a bad command line, apart from the 1 that file and value errors return.
int usage()
{
    std::fprintf(stderr, "usage: kestrova-bench-tool new FILE SERIAL\n"
                         "       kestrova-bench-tool show FILE\n"
                         "       kestrova-bench-tool serial FILE\n");
    return 2;
}

// On failure, the path goes to stderr and the caller returns 1.
bool readImage(const char *path, Image &image)
{
    if (benchdir::readFile(path, image))
        return true;
    std::fprintf(stderr, "kestrova-bench-tool: cannot read %s\n", path);
    return false;
}

int writeFresh(const char *path, const std::string &serial)
{
    // The serial must be non-empty and shorter than FT_SERIAL_NUMBER_BUFFER_SIZE, so it fits the
    // buffer with one byte to spare.
    if (serial.empty() || serial.size() >= FT_SERIAL_NUMBER_BUFFER_SIZE) {
        std::fprintf(stderr, "kestrova-bench-tool: a serial number has 1 to %d characters\n",
                     FT_SERIAL_NUMBER_BUFFER_SIZE - 1);
        return 1;
    }
    // Writes a factory-fresh image carrying the given serial in place of whatever the file held.
    if (!benchdir::replaceFile(path, freshImage(serial))) {
        std::fprintf(stderr, "kestrova-bench-tool: cannot write %s\n", path);
        return 1;
    }
    return 0;
}

int printSerial(const char *path)
{
    Image image;
    if (!readImage(path, image))
        return 1;
    std::printf("%s\n", serialOf(image).c_str());
    return 0;
}

// Any nonzero flag prints as yes.
const char *yesNo(unsigned value)
{
    return value ? "yes" : "no";
}

std::string cbusName(unsigned code)
{
    // The table holds codes 0 to 13; code 14 prints as "unknown code 14".
    if (code < std::size(cbusFunctions))
        return cbusFunctions[code];
    return "unknown code " + std::to_string(code);
}

// Names the inverted lines in fixed order, space-separated: TXD and RTS inverted give "TXD RTS",
// none gives "none".
std::string invertedLines(const FT_PROGRAM_DATA &d)
{
    const struct {
        UCHAR inverted;
        const char *name;
    } lines[] = {{d.InvertTXD, "TXD"}, {d.InvertRXD, "RXD"}, {d.InvertRTS, "RTS"},
                 {d.InvertCTS, "CTS"}, {d.InvertDTR, "DTR"}, {d.InvertDSR, "DSR"},
                 {d.InvertDCD, "DCD"}, {d.InvertRI, "RI"}};
    std::string names;
    for (const auto &line : lines)
        if (line.inverted)
            names += (names.empty() ? "" : " ") + std::string(line.name);
    return names.empty() ? "none" : names;
}

void printRecord(const DecodedImage &image)
{
    const FT_PROGRAM_DATA &d = image.data;
    std::printf("Vendor ID          0x%04x\n", d.VendorId);
    std::printf("Product ID         0x%04x\n", d.ProductId);
    std::printf("Manufacturer       %s\n", image.manufacturer);
    std::printf("Manufacturer ID    %s\n", image.manufacturerId);
    std::printf("Description        %s\n", image.description);
    std::printf("Serial number      %s\n", image.serialNumber);
    std::printf("Max power          %u mA\n", d.MaxPower);
    std::printf("Self powered       %s\n", yesNo(d.SelfPowered));
    std::printf("Remote wakeup      %s\n", yesNo(d.RemoteWakeup));
    std::printf("PnP                %s\n", yesNo(d.PnP));
    std::printf("Pull down I/O      %s\n", yesNo(d.PullDownEnableR));
    std::printf("Serial enabled     %s\n", yesNo(d.SerNumEnableR));
    std::printf("USB version        0x%04x\n", d.USBVersion);
    std::printf("External osc.      %s\n", yesNo(d.UseExtOsc));
    std::printf("High current I/O   %s\n", yesNo(d.HighDriveIOs));
    std::printf("Driver             %s\n", d.RIsD2XX ? "D2XX" : "virtual COM port");
    std::printf("Inverted lines     %s\n", invertedLines(d).c_str());
    // The image sets five CBUS pins, printed as CBUS0 to CBUS4.
    const UCHAR cbus[] = {d.Cbus0, d.Cbus1, d.Cbus2, d.Cbus3, d.Cbus4};
    for (unsigned pin = 0; pin < std::size(cbus); ++pin)
        std::printf("CBUS%u              %s\n", pin, cbusName(cbus[pin]).c_str());
}

int show(const char *path)
{
    Image bytes;
    if (!readImage(path, bytes))
        return 1;
    const DecodedImage image(bytes);
    // A nonzero status from decoding prints the file's size and that status, and exits 1 without
    // printing the record.
    if (image.status != FT_OK) {
        std::printf("%s: not a valid FT232R EEPROM image (%zu bytes, status %u)\n", path,
                    bytes.size(), image.status);
        return 1;
    }
    printRecord(image);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // With no command, the empty string matches nothing and usage runs.
    const std::string command = argc > 1 ? argv[1] : "";
    // Each command needs its exact argument count: "show FILE extra" prints usage as well.
    if (command == "new" && argc == 4)
        return writeFresh(argv[2], argv[3]);
    if (command == "show" && argc == 3)
        return show(argv[2]);
    if (command == "serial" && argc == 3)
        return printSerial(argv[2]);
    return usage();
}
