/*
 * Turns file contents into a 128-byte EEPROM image, and an image back into a hex dump; it also
 * holds checksum and blank-image helpers built on d2xx. fromContents() takes a buffer of exactly
 * 128 bytes as the image itself. Otherwise it feeds each line that is not blank and not a # note
 * to appendLine(). appendLine() checks the line's address against the bytes gathered so far and
 * appends its 16 bytes. read() caps how much of the file it reads and puts the path before any
 * problem.
 */
#include "imagefile.h"

#include "d2xx/ft232r_image.h"

#include <QFile>

namespace kestrova::engine {

namespace {

constexpr int kBytesPerLine = 16;
constexpr qsizetype kImageSize = qsizetype(d2xx::kImageSize);
// Far beyond any dump of 128 bytes, notes included: a file larger than this
// is not an image, and is not read into memory whole.
constexpr qint64 kLargestFile = 64 * 1024;

d2xx::Image imageOf(const QByteArray &bytes)
{
    return d2xx::Image(bytes.cbegin(), bytes.cend());
}

// Appends the 16 bytes of one line of a dump; why not, when it is none.
QString appendLine(const QByteArray &line, QByteArray &image)
{
    const qsizetype colon = line.indexOf(':');
    bool isAddress = false;
    // With no colon, or with text before it that is not hexadecimal, isAddress stays false.
    const int address = colon < 0 ? -1 : line.left(colon).trimmed().toInt(&isAddress, 16);
    if (!isAddress)
        return "not an address and 16 bytes";
    // Each line must start where the image ends: after two lines (32 bytes), the third must be
    // address 20.
    if (address != image.size())
        return QString("address %1 where %2 is due")
            .arg(QString::fromLatin1(line.left(colon).trimmed()))
            .arg(image.size(), 2, 16, QChar('0'));
    // simplified() collapses runs of spaces, so "00  40" still gives two fields.
    const QList<QByteArray> bytes = line.mid(colon + 1).simplified().split(' ');
    if (bytes.size() != kBytesPerLine)
        return QString("%1 bytes, not %2").arg(bytes.size()).arg(kBytesPerLine);
    for (const QByteArray &text : bytes) {
        bool isByte = false;
        const int value = text.toInt(&isByte, 16);
        // Exactly two digits each: "0" or "100" is refused even though toInt parses it.
        if (!isByte || text.size() != 2)
            return "not a byte: " + QString::fromLatin1(text);
        image.append(char(value));
    }
    // Checked per line, so a ninth line stops the read at that line.
    return image.size() > kImageSize ? QString("beyond the 128 bytes of an image") : QString();
}

} // namespace

ImageFile ImageFile::fromContents(const QByteArray &contents)
{
    // Exactly 128 bytes are taken as the raw image, whatever they contain.
    if (contents.size() == kImageSize)
        return {contents, QString()};
    QByteArray image;
    const QList<QByteArray> lines = contents.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (const QString problem = appendLine(line, image); !problem.isEmpty())
            return {QByteArray(), QString("line %1: %2").arg(i + 1).arg(problem)};
    }
    if (image.size() != kImageSize)
        return {QByteArray(), QString("%1 bytes, not the 128 of an image").arg(image.size())};
    return {image, QString()};
}

ImageFile ImageFile::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QByteArray(), path + " cannot be read: " + file.errorString()};
    // Reading one byte past the limit is what tells a file at the limit from a larger one.
    const QByteArray contents = file.read(kLargestFile + 1);
    ImageFile read = contents.size() > kLargestFile
                         ? ImageFile{QByteArray(), "larger than any image"}
                         : fromContents(contents);
    if (!read.problem.isEmpty())
        read.problem = path
                       + " is not an EEPROM image (128 bytes, or a dump as read --format "
                         "hex writes): "
                       + read.problem;
    return read;
}

QByteArray hexDump(const QByteArray &image)
{
    QByteArray dump;
    for (qsizetype at = 0; at < image.size(); at += kBytesPerLine) {
        // The address is padded to two hex digits: 0 gives "00", 112 gives "70".
        dump += QByteArray::number(int(at), 16).rightJustified(2, '0') + ':';
        for (const char byte : image.mid(at, kBytesPerLine))
            dump += ' ' + QByteArray(1, byte).toHex();
        dump += '\n';
    }
    return dump;
}

bool checksumRight(const QByteArray &image)
{
    // The copy has only its last two bytes recomputed, so equality means the stored checksum
    // matches.
    return image.size() == kImageSize && withChecksumFixed(image) == image;
}

QByteArray withChecksumFixed(QByteArray image)
{
    if (image.size() != kImageSize)
        return image;
    const std::uint16_t checksum = d2xx::imageChecksum(imageOf(image));
    // The checksum word goes low byte first into bytes 126 and 127 (0x7E, 0x7F).
    image[kImageSize - 2] = char(checksum & 0xFF);
    image[kImageSize - 1] = char(checksum >> 8);
    return image;
}

QString serialNumberIn(const QByteArray &image)
{
    return QString::fromLatin1(d2xx::serialOf(imageOf(image)));
}

QByteArray blankImage()
{
    return QByteArray(kImageSize, char(0xFF));
}

} // namespace kestrova::engine
