// A station's configuration file, read as kestrova-cli station reads it:
// the device settings, the record the file names, generated numbers when
// the file asks for them, and the fixture's named positions.
#pragma once

#include "engine/station.h"

#include <QString>

class StationConfig
{
public:
    explicit StationConfig(const QString &path);

    // Why no station can run on the file, one line; empty when one can.
    const QString &failure() const { return failure_; }
    const kestrova::engine::StationSettings &settings() const { return settings_; }
    // The file's name without its folder, and the first 8 hexadecimal digits
    // of the SHA-256 of its contents, as the record keeps it.
    QString name() const;
    QString shortHash() const { return shortHash_; }

private:
    QString path_;
    QString failure_;
    kestrova::engine::StationSettings settings_;
    QString shortHash_;
};
