// One unit's label as it looks: the serial number's QR code on the left;
// on the right the serial number in large letters, the chip ID, the date
// and the free lines. Drawn the same way into a PDF page and an image.
#pragma once

#include "labelcontent.h"
#include "labelsettings.h"

#include <QByteArray>
#include <QImage>
#include <QSizeF>

class QPainter;

namespace kestrova::label {

class LabelDrawing
{
public:
    // The PNG's resolution: a 203 or 300 dpi label printer prints it dot for dot.
    static const int pngDpi = 300;

    LabelDrawing(const LabelSettings &settings, const LabelContent &content);

    // A one-page PDF of the label's size, the QR code drawn as vector squares.
    QByteArray pdf() const;
    QImage image(int dpi = pngDpi) const;
    QByteArray png() const;
    QByteArray file(FileFormat format) const;
    // The text lines beside the QR code, below the serial number.
    QStringList textLines() const;

private:
    // Draws on a device of `dotsPerMm` that is white and of the label's size.
    void paint(QPainter &painter, double dotsPerMm) const;
    void paintQr(QPainter &painter, const QRectF &square) const;
    void paintText(QPainter &painter, const QRectF &area, double dotsPerMm) const;

    QSizeF sizeMm;
    LabelContent content;
    QStringList freeLines;
};

} // namespace kestrova::label
