/*
 * Handles program --image. misuse checks option combinations. request reads the image, checks its
 * checksum and corrects it only with --fix-checksum, notes when it does not decode, and builds a
 * bench programming request. recordChoice picks the record.
 */
#include "imageoptions.h"

#include "engine/imagefile.h"
#include "engine/storedimage.h"
#include "output.h"

namespace kestrova::cli {

namespace {

QString checksumText(const QByteArray &image)
{
    // The image's last two bytes as a little-endian word, so it must hold at least two: 0x34 then
    // 0x12 give 0x1234.
    const auto word = std::uint16_t(std::uint8_t(image.at(image.size() - 2))
                                    | std::uint8_t(image.at(image.size() - 1)) << 8);
    // Four hex digits, uppercased after a lowercase 0x: 0xab shows as 0x00AB.
    return "0x" + QString("%1").arg(word, 4, 16, QChar('0')).toUpper();
}

} // namespace

void ImageOptions::addTo(QCommandLineParser &parser) const
{
    parser.addOptions({image, fixChecksum, record});
}

bool ImageOptions::chosen(const QCommandLineParser &parser) const
{
    return parser.isSet(image);
}

QString ImageOptions::misuse(const QCommandLineParser &parser,
                             const QStringList &notWithImage) const
{
    // Without --image, notWithImage is not looked at; only --image's own options can be misused.
    if (!chosen(parser))
        return parser.isSet(fixChecksum) || parser.isSet(record)
                   ? QString("--fix-checksum and --record go with --image")
                   : QString();
    for (const QString &name : notWithImage) {
        // The first name in notWithImage's order that is set is the one reported.
        if (parser.isSet(name))
            return "--image writes the image as it is: it takes no --" + name;
    }
    return QString();
}

std::optional<engine::ProgrammingRequest> ImageOptions::request(const QCommandLineParser &parser,
                                                                const engine::DeviceChoice &device,
                                                                QString &problem) const
{
    const QString path = parser.value(image);
    const engine::ImageFile file = engine::ImageFile::read(path);
    if (!file.problem.isEmpty()) {
        problem = file.problem;
        return std::nullopt;
    }
    QByteArray bytes = file.image;
    // Both checksums are named in the message, whether the image is refused or written corrected.
    if (!engine::checksumRight(bytes)) {
        const QByteArray fixed = engine::withChecksumFixed(bytes);
        const QString wrong = QString("%1 carries checksum %2, its bytes make %3")
                                  .arg(path, checksumText(bytes), checksumText(fixed));
        if (!parser.isSet(fixChecksum)) {
            problem = wrong + ": not written (--fix-checksum writes it with the right one)";
            return std::nullopt;
        }
        printNote("kestrova-cli: " + wrong + ": written with " + checksumText(fixed));
        bytes = fixed;
    }
    // Not decoding is only a note on standard error; the bytes are still written.
    if (engine::decodeStoredImage(bytes).state != engine::StoredImage::State::Decoded)
        printNote("kestrova-cli: " + path
                  + " does not decode as an FT232R's settings: written as it is");
    engine::ProgrammingRequest request;
    request.image = bytes;
    request.place = engine::Place::Bench;
    request.configPath = path;
    request.device = device;
    // Set as for --serial-number, so the image's serial number is claimed on the record.
    request.numberGiven = true;
    return request;
}

engine::RecordChoice ImageOptions::recordChoice(const QCommandLineParser &parser) const
{
    return parser.isSet(record) ? engine::RecordChoice::forLocation(parser.value(record))
                                : engine::RecordChoice::forDesk();
}

} // namespace kestrova::cli
