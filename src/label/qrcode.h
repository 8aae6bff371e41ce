// A QR code of a text, as libqrencode makes it: a square of dark and light
// modules.
#pragma once

#include <QImage>
#include <QString>

namespace kestrova::label {

class QrCode
{
public:
    // Encodes `text` as UTF-8, error correction level M (a label may get
    // scuffed); null when it cannot be encoded (too long, out of memory).
    explicit QrCode(const QString &text);

    bool isNull() const { return modules.isNull(); }
    // Modules per side, the quiet zone not included.
    int size() const { return modules.width(); }
    // One pixel per module, dark modules black; scaled without smoothing,
    // it stays sharp at any size.
    const QImage &image() const { return modules; }
    bool isDark(int x, int y) const { return modules.pixelIndex(x, y) == 1; }

private:
    QImage modules;
};

} // namespace kestrova::label
