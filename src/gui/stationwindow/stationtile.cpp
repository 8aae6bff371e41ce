#include "stationtile.h"

#include "tilelook.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The letters' sizes as parts of the tile's height, and the smallest that
// stay readable.
const qreal nameShare = 0.11;
const qreal headlineShare = 0.10;
const qreal numberShare = 0.22;
const int smallestPixels = 11;
const int largestPixels = 96;

// The largest pixel size, from `largest` down to smallestPixels, at which
// `text` fits into `room` (word-wrapped with `flags`). Found by halving: each
// size tried costs a font of its own.
int fittingPixels(const QFont &font, const QString &text, const QSize &room, int flags,
                  int largest)
{
    QFont trial = font;
    const auto fits = [&](int pixels) {
        trial.setPixelSize(pixels);
        const QRect needed = QFontMetrics(trial).boundingRect(
            QRect(QPoint(0, 0), QSize(room.width(), 100000)), flags, text);
        return needed.width() <= room.width() && needed.height() <= room.height();
    };
    int low = smallestPixels; // fits, or is the least there is
    int high = std::max(largest, smallestPixels) + 1; // does not fit
    if (fits(high - 1))
        return high - 1;
    while (high - low > 1) {
        const int middle = (low + high) / 2;
        (fits(middle) ? low : high) = middle;
    }
    return low;
}

void setPixels(QLabel *label, int pixels)
{
    if (label->font().pixelSize() == pixels)
        return;
    QFont font = label->font();
    font.setPixelSize(pixels);
    label->setFont(font);
}

QLabel *boldLabel(QWidget *parent, const QString &objectName)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

StationTile::StationTile(const kestrova::engine::StationPosition &position, QWidget *parent)
    : QFrame(parent), position_(position)
{
    setObjectName("tile " + position.name);
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    nameLabel = boldLabel(this, "nameLabel");
    nameLabel->setText(position.name);
    portLabel = new QLabel(position.name == position.port ? QString() : position.port, this);
    portLabel->setObjectName("portLabel");
    portLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    headlineLabel = boldLabel(this, "headlineLabel");
    numberLabel = boldLabel(this, "numberLabel");
    numberLabel->setAlignment(Qt::AlignCenter);
    detailLabel = new QLabel(this);
    detailLabel->setObjectName("detailLabel");
    detailLabel->setWordWrap(true);
    detailLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    progressBar = new QProgressBar(this);
    progressBar->setObjectName("progressBar");
    progressBar->setRange(0, 2 * TileLook::stepCount());
    progressBar->setTextVisible(false);

    auto *top = new QHBoxLayout;
    top->addWidget(nameLabel);
    top->addWidget(portLabel, 1);
    // The grid gives the tile its size and the letters follow it, never the
    // other way round.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // The name is short and always whole; the port gets what is left.
    for (QLabel *label : {portLabel, headlineLabel, numberLabel, detailLabel})
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    detailLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto *layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addLayout(top);
    layout->addWidget(headlineLabel);
    layout->addWidget(numberLabel);
    layout->addWidget(detailLabel, 1);
    layout->addWidget(progressBar);
    render();
}

void StationTile::setContent(const TileContent &content)
{
    content_ = content;
    render();
}

void StationTile::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    fitLetters();
}

void StationTile::render()
{
    const TileLook look = TileLook::of(content_);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, look.background);
    colours.setColor(QPalette::WindowText, look.text);
    setPalette(colours);
    headlineLabel->setText(look.headline);

    const bool passed = content_.state == TileState::Pass;
    numberLabel->setText(passed ? content_.number : QString());
    numberLabel->setVisible(passed);
    QStringList details;
    if (!passed && !content_.reason.isEmpty())
        details << content_.reason;
    // A suspect unit carries its number: it is to be looked at.
    if (content_.state == TileState::Suspect && !content_.number.isEmpty())
        details << "Number written: " + content_.number;
    if (!content_.chipId.isEmpty())
        details << "Chip ID: " + content_.chipId;
    if (!content_.onRecord)
        details << "Not on record yet: the station tries again.";
    if (!content_.labelFailure.isEmpty())
        details << "Label FAILED! " + content_.labelFailure;
    detailLabel->setText(details.join('\n'));
    detailLabel->setToolTip(detailLabel->text());

    progressBar->setVisible(content_.state == TileState::Programming);
    progressBar->setValue(TileLook::progressOf(content_.step));
    fitLetters();
}

// The name, the headline and the number take fixed shares of the height
// (the number shrunk to the width); the details get the room that is left,
// in the largest letters that show them whole.
void StationTile::fitLetters()
{
    const QMargins margins = layout()->contentsMargins();
    const QSize inside = contentsRect().size().shrunkBy(margins);
    const int height = inside.height();
    setPixels(nameLabel, std::max(smallestPixels, int(height * nameShare)));
    setPixels(portLabel, std::max(smallestPixels, int(height * nameShare * 0.7)));
    setPixels(headlineLabel, std::max(smallestPixels, int(height * headlineShare)));
    const bool numberShown = content_.state == TileState::Pass;
    if (numberShown)
        setPixels(numberLabel, fittingPixels(numberLabel->font(), numberLabel->text(),
                                             {inside.width(), int(height * numberShare) + 4},
                                             Qt::TextSingleLine, int(height * numberShare)));
    const int used = nameLabel->sizeHint().height() + headlineLabel->sizeHint().height()
        + (numberShown ? numberLabel->sizeHint().height() : 0)
        + (content_.state == TileState::Programming ? progressBar->sizeHint().height() : 0)
        + 4 * layout()->spacing();
    const QSize detailRoom(inside.width(), std::max(0, height - used));
    setPixels(detailLabel, fittingPixels(detailLabel->font(), detailLabel->text(), detailRoom,
                                         Qt::TextWordWrap,
                                         std::min(largestPixels, int(height * headlineShare))));
}
