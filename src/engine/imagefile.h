// A raw EEPROM image as a file holds it: the 128 bytes as they are, or a
// dump of them in hexadecimal with addresses, one line of 16 bytes each:
//
//   00: 00 40 03 04 01 60 00 06 a0 2d 08 00 00 02 98 10
//   10: a8 12 ba 12 23 10 05 00 10 03 4b 00 65 00 73 00
//   ...
//   70: ...
//
// The dump is what `kestrova-cli read --format hex` writes, and reading it
// gives the same 128 bytes back. Reading takes upper- or lower-case digits,
// blank lines and lines starting with # (a note on where the image came
// from); every other line must be its address and 16 bytes, the lines in
// order of their addresses.
#pragma once

#include <QByteArray>
#include <QString>

namespace kestrova::engine {

struct ImageFile {
    QByteArray image; // 128 bytes; empty when the file holds no image
    QString problem;  // why not, for the operator

    // The contents of a file: exactly 128 bytes are the image itself,
    // anything else has to be a whole dump.
    static ImageFile fromContents(const QByteArray &contents);
    // The file at `path`, read up to a size no dump reaches.
    static ImageFile read(const QString &path);
};

QByteArray hexDump(const QByteArray &image);

// The checksum word at 0x7E is the one the chip expects of the bytes before it.
bool checksumRight(const QByteArray &image);
// `image` with the checksum word the chip expects.
QByteArray withChecksumFixed(QByteArray image);
// The serial number string an image carries; empty when the image does not decode.
QString serialNumberIn(const QByteArray &image);
// What an erased EEPROM reads: every byte 0xFF.
QByteArray blankImage();

} // namespace kestrova::engine
