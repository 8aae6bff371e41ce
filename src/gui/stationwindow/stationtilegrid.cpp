/*
 * Keeps the station's tiles in one grid layout and places them anew when a tile is added or the
 * widget is resized. addTile resets the remembered column count, so arrange always lays out again.
 * A resize lays out again only when bestColumns picks a count other than the last one. tileAt
 * returns the first tile, in the order added, whose position has the port.
 */
#include "stationtilegrid.h"

#include "stationtile.h"

#include <QGridLayout>
#include <QResizeEvent>

#include <algorithm>

namespace {

// A tile reads best a little wider than high: name, headline, the number
// in large letters and a few lines of reason.
const qreal tileAspect = 1.3;

} // namespace

StationTileGrid::StationTileGrid(QWidget *parent) : QWidget(parent), grid(new QGridLayout(this))
{
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(6);
}

StationTile *StationTileGrid::addTile(const kestrova::engine::StationPosition &position)
{
    auto *tile = new StationTile(position, this);
    tiles_ << tile;
    // bestColumns never returns zero, so arrange cannot take its early return and the new tile
    // gets placed.
    columns_ = 0; // placed anew
    arrange();
    return tile;
}

StationTile *StationTileGrid::tileAt(const QString &port) const
{
    const auto found = std::find_if(tiles_.cbegin(), tiles_.cend(), [&port](StationTile *tile) {
        return tile->position().port == port;
    });
    return found == tiles_.cend() ? nullptr : *found;
}

int StationTileGrid::bestColumns(int count, const QSize &room)
{
    int best = 1;
    qreal bestHeight = -1;
    // For 4 tiles in 1300 x 500: one column gives a usable height of 125, and two, three or four
    // columns each give 250. The strict > keeps two, the fewest columns among ties. With no tiles,
    // only one column is tried.
    for (int columns = 1; columns <= std::max(1, count); ++columns) {
        const int rows = (count + columns - 1) / columns;
        const qreal width = qreal(room.width()) / columns;
        const qreal height = qreal(room.height()) / std::max(1, rows);
        // The height of a tile of the best shape that fits into this cell.
        const qreal usable = std::min(height, width / tileAspect);
        if (usable > bestHeight) {
            bestHeight = usable;
            best = columns;
        }
    }
    return best;
}

void StationTileGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void StationTileGrid::arrange()
{
    const int columns = bestColumns(int(tiles_.size()), size());
    if (columns == columns_)
        return;
    columns_ = columns;
    for (StationTile *tile : std::as_const(tiles_))
        grid->removeWidget(tile);
    // Stretches left from an earlier layout with more rows or columns are cleared, so empty ones
    // take no room.
    for (int row = 0; row < grid->rowCount(); ++row)
        grid->setRowStretch(row, 0);
    for (int column = 0; column < grid->columnCount(); ++column)
        grid->setColumnStretch(column, 0);
    for (int index = 0; index < tiles_.size(); ++index) {
        grid->addWidget(tiles_.at(index), index / columns, index % columns);
        grid->setRowStretch(index / columns, 1);
        grid->setColumnStretch(index % columns, 1);
    }
}
