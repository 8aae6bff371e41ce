// program --image FILE [--fix-checksum] [--record LOCATION]: a raw EEPROM
// image written as it is, on record as any programming.
#pragma once

#include "command.h"
#include "engine/programmingjob.h"
#include "engine/recordchoice.h"

#include <optional>

namespace kestrova::cli {

class ImageOptions
{
public:
    void addTo(QCommandLineParser &parser) const;
    // --image is given.
    bool chosen(const QCommandLineParser &parser) const;
    // Why the options given do not go together: an option of `notWithImage`
    // (names) given with --image, or one of --image's own without it; empty
    // when they do.
    QString misuse(const QCommandLineParser &parser, const QStringList &notWithImage) const;
    // The programming of the image FILE onto `device`; none, with the
    // problem, when FILE holds no image or its checksum is wrong (without
    // --fix-checksum). A corrected checksum is said on standard error.
    std::optional<engine::ProgrammingRequest> request(const QCommandLineParser &parser,
                                                      const engine::DeviceChoice &device,
                                                      QString &problem) const;
    // The record of --record, the user's own without it.
    engine::RecordChoice recordChoice(const QCommandLineParser &parser) const;

private:
    const QCommandLineOption image{
        "image",
        "Writes the raw EEPROM image FILE as it is: 128 bytes, or a dump as read --format hex "
        "writes it. Its serial number is claimed on the record as --serial-number N is.",
        "FILE"};
    const QCommandLineOption fixChecksum{
        "fix-checksum",
        "With --image: writes an image whose checksum is wrong with the right one (it is "
        "refused otherwise)."};
    const QCommandLineOption record{
        "record",
        "With --image: the production record, an SQLite file or a postgresql:// URI (default: "
        "the user's own).",
        "LOCATION"};
};

} // namespace kestrova::cli
