/*
 * Encodes a text with libqrencode and copies its module matrix into a one-bit image; when encoding
 * fails the image stays null, which isNull reports.
 */
#include "qrcode.h"

#include <qrencode.h>

#include <memory>

namespace kestrova::label {

QrCode::QrCode(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets libqrencode choose the smallest version that fits; the code is freed on
    // leaving.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.data()),
                          0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code)
        return;
    modules = QImage(code->width, code->width, QImage::Format_Mono);
    modules.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    // Bit 0 of each byte tells whether the module is dark.
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x)
            modules.setPixel(x, y, code->data[y * code->width + x] & 1);
    }
}

} // namespace kestrova::label
