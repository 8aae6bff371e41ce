/*
 * A one-line label that paints its own text, elided in the middle to the width it is given, and
 * asks for only about eight average characters of width.
 */
#include "elidinglabel.h"

#include <QPainter>

namespace {

// The width the label asks for at least: room for a few characters and the ellipsis.
const int minimumCharacters = 8;

} // namespace

ElidingLabel::ElidingLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setToolTip(text);
    // An ignored horizontal policy lets layouts give it any width, whatever its hint.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

ElidingLabel::ElidingLabel(QWidget *parent) : ElidingLabel(QString(), parent) {}

QSize ElidingLabel::minimumSizeHint() const
{
    // With an average character 7 pixels wide the hint is 56 pixels; the height stays QLabel's.
    return {fontMetrics().averageCharWidth() * minimumCharacters, QLabel::minimumSizeHint().height()};
}

QSize ElidingLabel::sizeHint() const
{
    return {minimumSizeHint().width(), QLabel::sizeHint().height()};
}

void ElidingLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect room = contentsRect();
    // Elided afresh on each paint, so a resize shows as much of the text as then fits.
    painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideMiddle, room.width()));
}
