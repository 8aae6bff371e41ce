#include "labeldrawing.h"

#include "qrcode.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>

#include <algorithm>

namespace kestrova::label {

namespace {

const double marginMm = 2;
// Light modules around the code inside its square; with the label's margin
// a reader finds the code's edges.
const int quietModules = 2;
const double serialShare = 0.28;  // of the text area's height
const double largestLineMm = 3.2; // the other lines' letters at most
const char *const fontFamily = "DejaVu Sans";

// The label's font. Unhinted: a label is drawn at a new pixel size for
// each text that must fit, and hinting each size anew (FreeType running
// the font's hinting program) was most of a label's time.
QFont labelFont(bool bold = false)
{
    QFont font(fontFamily);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// A font of `heightPx` pixels, narrowed until `text` fits `widthPx`.
QFont fittingFont(QFont font, double heightPx, const QString &text, double widthPx)
{
    font.setPixelSize(std::max(1, qRound(heightPx)));
    const double width = QFontMetricsF(font).horizontalAdvance(text);
    if (width > widthPx && width > 0)
        font.setPixelSize(std::max(1, qRound(heightPx * widthPx / width)));
    return font;
}

} // namespace

LabelDrawing::LabelDrawing(const LabelSettings &settings, const LabelContent &unit)
    : sizeMm(settings.widthMm, settings.heightMm), content(unit),
      freeLines(unit.filled(settings.lines))
{
}

QStringList LabelDrawing::textLines() const
{
    QStringList lines;
    if (!content.chipId.isEmpty())
        lines << "Chip " + content.chipId;
    lines << content.dateText();
    return lines + freeLines;
}

QByteArray LabelDrawing::pdf() const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(sizeMm, QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setCreator("Kestrova");
    writer.setTitle(content.serial);
    const int dpi = 600;
    writer.setResolution(dpi);
    QPainter painter(&writer);
    paint(painter, dpi / 25.4);
    painter.end();
    return bytes;
}

QImage LabelDrawing::image(int dpi) const
{
    const double dotsPerMm = dpi / 25.4;
    QImage picture(qRound(sizeMm.width() * dotsPerMm), qRound(sizeMm.height() * dotsPerMm),
                   QImage::Format_RGB32);
    picture.setDotsPerMeterX(qRound(dotsPerMm * 1000));
    picture.setDotsPerMeterY(qRound(dotsPerMm * 1000));
    picture.fill(Qt::white);
    QPainter painter(&picture);
    paint(painter, dotsPerMm);
    painter.end();
    return picture;
}

QByteArray LabelDrawing::png() const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image().save(&buffer, "PNG");
    return bytes;
}

QByteArray LabelDrawing::file(FileFormat format) const
{
    return format == FileFormat::Png ? png() : pdf();
}

void LabelDrawing::paint(QPainter &painter, double dotsPerMm) const
{
    const double margin = marginMm * dotsPerMm;
    const double height = sizeMm.height() * dotsPerMm;
    const double width = sizeMm.width() * dotsPerMm;
    // The code is as high as the label allows, and leaves the text at least
    // half the width.
    const double side = std::min(height - 2 * margin, width / 2 - margin);
    paintQr(painter, QRectF(margin, (height - side) / 2, side, side));
    const double textLeft = margin + side + margin;
    paintText(painter, QRectF(textLeft, margin, width - margin - textLeft, height - 2 * margin),
              dotsPerMm);
}

// Dark modules as squares, with no smoothing: sharp edges at any scale, and
// vector squares in a PDF, however the viewer scales it.
void LabelDrawing::paintQr(QPainter &painter, const QRectF &square) const
{
    const QrCode code(content.serial);
    if (code.isNull())
        return;
    const double module = square.width() / (code.size() + 2 * quietModules);
    const QPointF origin = square.topLeft() + QPointF(module, module) * quietModules;
    // Each run of dark modules in a row is one rectangle.
    QPainterPath dark;
    for (int y = 0; y < code.size(); ++y) {
        for (int x = 0; x < code.size();) {
            int end = x;
            while (end < code.size() && code.isDark(end, y))
                ++end;
            if (end > x)
                dark.addRect(QRectF(origin + QPointF(x * module, y * module),
                                    QSizeF((end - x) * module, module)));
            x = end + 1;
        }
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillPath(dark, Qt::black);
}

void LabelDrawing::paintText(QPainter &painter, const QRectF &area, double dotsPerMm) const
{
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(Qt::black);
    const QFont serialFont =
        fittingFont(labelFont(true), area.height() * serialShare, content.serial, area.width());
    const double serialHeight = QFontMetricsF(serialFont).height();
    painter.setFont(serialFont);
    painter.drawText(QRectF(area.left(), area.top(), area.width(), serialHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, content.serial);

    const QStringList lines = textLines();
    const double lineHeight =
        std::min((area.height() - serialHeight) / lines.size(), largestLineMm * 1.25 * dotsPerMm);
    // One size for all of them: the largest at which each fits.
    QFont lineFont = fittingFont(labelFont(), lineHeight / 1.25, QString(), area.width());
    for (const QString &line : lines) {
        const QFont fitting = fittingFont(lineFont, lineHeight / 1.25, line, area.width());
        if (fitting.pixelSize() < lineFont.pixelSize())
            lineFont = fitting;
    }
    painter.setFont(lineFont);
    double top = area.top() + serialHeight;
    for (const QString &line : lines) {
        painter.drawText(QRectF(area.left(), top, area.width(), lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, line);
        top += lineHeight;
    }
}

} // namespace kestrova::label
