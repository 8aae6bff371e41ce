/*
 * Builds a label's ZPL at 8 dots per mm: the page size, a QR code of the serial number at the left
 * margin, then beside it the serial number over LabelDrawing's text lines, all text through
 * fieldData.
 */
#include "labelzpl.h"

#include "labeldrawing.h"
#include "qrcode.h"

#include <algorithm>

namespace kestrova::label {

namespace {

const int dotsPerMm = 8;
const int marginDots = 16;

// A field's data with '^', '~' and the escape character '_' as hex escapes.
QByteArray fieldData(const QString &text)
{
    QByteArray data;
    for (const char byte : text.toUtf8()) {
        if (byte == '^' || byte == '~' || byte == '_')
            data += '_' + QByteArray::number(uchar(byte), 16).toUpper();
        else
            data += byte;
    }
    return data;
}

QByteArray textField(int x, int y, int height, const QString &text)
{
    return QString("^FO%1,%2^A0N,%3,%3^FH_^FD").arg(x).arg(y).arg(height).toLatin1()
           + fieldData(text) + "^FS\n";
}

} // namespace

QByteArray labelZpl(const LabelSettings &settings, const LabelContent &content)
{
    const int width = qRound(settings.widthMm * dotsPerMm);
    const int height = qRound(settings.heightMm * dotsPerMm);
    // The QR square is the inner height, but no wider than half the label less a margin: at 50 x
    // 25 mm (400 x 200 dots), min(168, 184) = 168.
    const int side = std::min(height - 2 * marginDots, width / 2 - marginDots);
    // ^BQ's magnification is the module's size in dots, 1 to 10; its
    // symbols carry their own quiet zone of a few modules.
    const int modules = QrCode(content.serial).size() + 4;
    // A 21-module code counts 25 with its quiet zone: 168 / 25 gives magnification 6; a code too
    // large still gets 1.
    const int magnification = std::clamp(side / std::max(modules, 1), 1, 10);

    QByteArray zpl = "^XA\n^CI28\n";
    zpl += QString("^PW%1\n^LL%2\n").arg(width).arg(height).toLatin1();
    zpl += QString("^FO%1,%2^BQN,2,%3^FH_^FDMA,")
               .arg(marginDots)
               .arg((height - side) / 2)
               .arg(magnification)
               .toLatin1()
           + fieldData(content.serial) + "^FS\n";
    const int left = marginDots + side + marginDots;
    // 28% of the inner height: 168 * 28 / 100 = 47 dots.
    const int serialHeight = (height - 2 * marginDots) * 28 / 100;
    zpl += textField(left, marginDots, serialHeight, content.serial);
    const QStringList lines = LabelDrawing(settings, content).textLines();
    // Each line gets an equal share of the height left, at most 26 dots, its letters four fifths
    // of that; no lines divide by 1.
    const int lineHeight = std::min(
        (height - 2 * marginDots - serialHeight) / int(std::max<qsizetype>(lines.size(), 1)), 26);
    int top = marginDots + serialHeight;
    for (const QString &line : lines) {
        zpl += textField(left, top, lineHeight * 4 / 5, line);
        top += lineHeight;
    }
    return zpl + "^XZ\n";
}

} // namespace kestrova::label
