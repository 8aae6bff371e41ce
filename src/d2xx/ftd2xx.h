/*
 * Kestrova device access: D2XX-style calls for FT232R-class chips.
 *
 * The implementation (library kestrova_d2xx, folder d2xx/) talks to real
 * devices through libftdi1, or to a simulated bench of devices when the
 * environment variable KESTROVA_BENCH names a directory.
 */
#ifndef KESTROVA_FTD2XX_H
#define KESTROVA_FTD2XX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t UCHAR;
typedef void *PVOID;
typedef DWORD *LPDWORD;

typedef void *FT_HANDLE;
typedef uint32_t FT_STATUS;

enum {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_EEPROM_READ_FAILED = 11,
    FT_EEPROM_WRITE_FAILED = 12,
    FT_EEPROM_NOT_PRESENT = 14,
    FT_INVALID_ARGS = 16,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18
};

/* Flags of FT_ListDevices and FT_OpenEx. */
#define FT_LIST_NUMBER_ONLY 0x80000000u
#define FT_LIST_BY_INDEX 0x40000000u
#define FT_OPEN_BY_SERIAL_NUMBER 1u
#define FT_OPEN_BY_DESCRIPTION 2u
#define FT_OPEN_BY_LOCATION 4u

/*
 * Size of the buffer FT_ListDevices fills with a serial number or a port path
 * (terminator included).
 */
#define FT_SERIAL_BUFFER_SIZE 64

/* Sizes (terminator included) that FT_EE_Read never writes beyond. */
#define FT_MANUFACTURER_BUFFER_SIZE 12
#define FT_MANUFACTURER_ID_BUFFER_SIZE 16
#define FT_DESCRIPTION_BUFFER_SIZE 28
#define FT_SERIAL_NUMBER_BUFFER_SIZE 16

/*
 * The EEPROM contents of a device as a record. The header must be
 * Signature1 0, Signature2 0xFFFFFFFF and Version 2. The four strings point
 * at caller-owned zero-terminated Latin-1 buffers. Fields that an FT232R does
 * not have (the ...5, ...7 and ...8 families) are accepted and ignored.
 */
typedef struct {
    DWORD Signature1;
    DWORD Signature2;
    DWORD Version;

    WORD VendorId;
    WORD ProductId;
    char *Manufacturer;
    char *ManufacturerId;
    char *Description;
    char *SerialNumber;
    WORD MaxPower;     /* mA, 0 to 500 */
    WORD PnP;
    WORD SelfPowered;
    WORD RemoteWakeup;

    UCHAR PullDownEnable;
    UCHAR SerNumEnable;
    UCHAR USBVersionEnable;
    WORD USBVersion;

    UCHAR PullDownEnable5;
    UCHAR SerNumEnable5;
    UCHAR USBVersionEnable5;
    WORD USBVersion5;

    UCHAR PullDownEnable7;
    UCHAR SerNumEnable7;
    UCHAR PullDownEnable8;
    UCHAR SerNumEnable8;

    /* FT232R */
    UCHAR UseExtOsc;
    UCHAR HighDriveIOs;
    UCHAR EndpointSize;
    UCHAR PullDownEnableR;
    UCHAR SerNumEnableR;
    UCHAR InvertTXD;
    UCHAR InvertRXD;
    UCHAR InvertRTS;
    UCHAR InvertCTS;
    UCHAR InvertDTR;
    UCHAR InvertDSR;
    UCHAR InvertDCD;
    UCHAR InvertRI;
    UCHAR Cbus0;       /* CBUS function codes 0 to 13 (0 to 9 on CBUS4) */
    UCHAR Cbus1;
    UCHAR Cbus2;
    UCHAR Cbus3;
    UCHAR Cbus4;
    UCHAR RIsD2XX;     /* 1: D2XX driver, 0: virtual COM port driver */
} FT_PROGRAM_DATA, *PFT_PROGRAM_DATA;

/*
 * Counting:  FT_ListDevices(&count, NULL, FT_LIST_NUMBER_ONLY)
 * By index:  FT_ListDevices((PVOID)(uintptr_t)index, buffer,
 *                           FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER)
 *            fills buffer (FT_SERIAL_BUFFER_SIZE bytes) with the serial number
 *            of the device at that index of the latest count;
 *            FT_LIST_BY_INDEX | FT_OPEN_BY_LOCATION fills it with the device's
 *            port path instead, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION
 *            with its USB product string. Longer texts are cut to fit.
 * USB IDs:   FT_GetDeviceUsbId(index, &id) sets id to the device's USB vendor
 *            ID in the upper 16 bits and its product ID in the lower ones.
 *
 * A port path names the USB port a device is plugged into, as Linux names it
 * in sysfs: the bus number, a dash, and the port numbers from the root hub
 * down joined by dots ("1-4.2": port 2 of the hub on port 4 of bus 1). It
 * belongs to the port: any device plugged into that port lists it. On the
 * simulated bench it is the device file's name without ".eeprom".
 *
 * A device's serial number, product string and IDs are read from it once while
 * it stays plugged in, and listed as read until it is unplugged, even when
 * programming changes them: the chip shows its new ones only after its next
 * power-up. On the simulated bench they are taken from the device's image
 * when it appears (an FT232R's own when the image is malformed).
 */
FT_STATUS FT_ListDevices(PVOID pArg1, PVOID pArg2, DWORD Flags);
FT_STATUS FT_GetDeviceUsbId(DWORD index, LPDWORD pUsbId);

/*
 * Calls notify(context), from a thread of the device layer's own, whenever an
 * FTDI device may have been plugged in or unplugged (USB hotplug events, or
 * device files coming and going on the simulated bench), so that a caller
 * need not poll: it then lists the devices again. A later call replaces it;
 * notify NULL stops it, and returns only once no call is under way.
 * FT_NOT_SUPPORTED when the system reports no such events.
 */
FT_STATUS FT_SetDeviceNotification(void (*notify)(void *context), void *context);
FT_STATUS FT_Open(int deviceNumber, FT_HANDLE *pHandle);

/*
 * Opens the device whose serial number (Flags FT_OPEN_BY_SERIAL_NUMBER) or
 * port path (FT_OPEN_BY_LOCATION) is the zero-terminated text pArg1, matched
 * exactly. It takes a fresh listing itself, as a count does.
 *
 *   FT_DEVICE_NOT_FOUND    no device lists that serial number or port path;
 *   FT_INVALID_ARGS        several devices list that serial number: none is
 *                          opened, since nothing tells which one is meant;
 *   FT_INVALID_PARAMETER   pArg1 or pHandle is null, pArg1 is empty, or Flags
 *                          is neither of the two.
 * By serial number every attached device's serial number is needed: when one
 * cannot be read, that failure is returned and nothing is opened, since the
 * unread one might list the same serial number.
 */
FT_STATUS FT_OpenEx(PVOID pArg1, DWORD Flags, FT_HANDLE *pHandle);
FT_STATUS FT_EE_Read(FT_HANDLE ftHandle, PFT_PROGRAM_DATA pData);
FT_STATUS FT_EE_Program(FT_HANDLE ftHandle, PFT_PROGRAM_DATA pData);
FT_STATUS FT_Close(FT_HANDLE ftHandle);

/*
 * For the production record:
 *
 * FT_ReadChipId: the FT232R's factory chip ID, unique per chip and kept in
 * its read-only factory area.
 *
 * FT_EE_ReadImage: the raw EEPROM image (FT_EEPROM_IMAGE_SIZE bytes), as it
 * is, blank or malformed ones included. An open handle holds its device
 * alone, so the image it last read from the device, or verified on it after
 * programming, is still the device's: that one is returned without reading
 * the device again, and FT_EE_Program starts from it too.
 */
#define FT_EEPROM_IMAGE_SIZE 128

FT_STATUS FT_ReadChipId(FT_HANDLE ftHandle, LPDWORD pChipId);
FT_STATUS FT_EE_ReadImage(FT_HANDLE ftHandle, UCHAR *pImage, DWORD size);

/*
 * FT_EE_WriteImage: writes a raw EEPROM image (FT_EEPROM_IMAGE_SIZE bytes) as
 * it is, as FT_EE_Program writes the image it builds, and reads it back:
 * FT_EEPROM_WRITE_FAILED when the device does not hold it afterwards. It
 * brings a chip back to an image it carried before (one on the production
 * record), bytes the record format leaves undefined included.
 */
FT_STATUS FT_EE_WriteImage(FT_HANDLE ftHandle, const UCHAR *pImage, DWORD size);

/*
 * A product's own USB IDs. Listings take FTDI's vendor ID with the product
 * IDs libftdi1 knows (0403:6001 and the other FTDI chips), and 0403:0000, the
 * product ID some drivers have left on FT232Rs, so that such a chip can be
 * repaired. FT_SetVIDPID adds vendor dwVID with product dwPID, a product's
 * own IDs, to them for the listings and plug notifications that follow; a
 * later call replaces them, and 0, 0 takes them away. FT_GetVIDPID gives the
 * IDs added (0, 0: none). FT_INVALID_PARAMETER for an ID above 0xFFFF, a
 * vendor or a product of 0 without the other, or null pointers. The
 * simulated bench lists every device file, whatever the IDs in its image.
 */
FT_STATUS FT_SetVIDPID(DWORD dwVID, DWORD dwPID);
FT_STATUS FT_GetVIDPID(DWORD *pdwVID, DWORD *pdwPID);

/*
 * FT_CyclePort: resets the device on the USB bus, as unplugging and plugging
 * it in again would, so that the host reads its descriptors anew. Whether
 * the chip then shows the IDs and strings its EEPROM holds now, or keeps
 * those it read at power-up, is the chip's own doing. The handle serves for
 * nothing more but FT_Close; the device is listed again once it is back on
 * the bus (under a new listing, maybe at another position).
 */
FT_STATUS FT_CyclePort(FT_HANDLE ftHandle);

/*
 * Why the last call on the calling thread that failed did fail, in the words
 * of the USB library underneath (libftdi1, or libusb where it was called
 * directly), for instance "unable to claim usb device. Make sure the default
 * FTDI driver is not in use". Each thread has its own; a call that succeeds
 * leaves it as it was. The text is empty when none applies: on the simulated
 * bench, for refused arguments, or when the library gave no reason (a
 * programming that does not read back as written, a blank EEPROM).
 *
 * Fills buffer with the zero-terminated text, cut to size - 1 characters;
 * FT_INVALID_PARAMETER for a null buffer or a size of 0.
 */
FT_STATUS FT_GetLastErrorText(char *buffer, DWORD size);

/*
 * Threads may each work on a device of their own through their own handle at
 * the same time: calls on different handles wait for each other only while a
 * listing is taken or a device opened (and, on the simulated bench, for the
 * single image read or write under way).
 */

#ifdef __cplusplus
}
#endif

#endif /* KESTROVA_FTD2XX_H */
