// The tiles of a station's positions, in a grid that fills its room: as
// many columns as give the tiles the most room in the shape they read best
// in, chosen again whenever the room or the number of tiles changes.
#pragma once

#include "engine/station.h"

#include <QList>
#include <QWidget>

class QGridLayout;
class StationTile;

class StationTileGrid : public QWidget
{
    Q_OBJECT

public:
    explicit StationTileGrid(QWidget *parent = nullptr);

    StationTile *addTile(const kestrova::engine::StationPosition &position);
    // The tile of the position at `port`; none when there is none.
    StationTile *tileAt(const QString &port) const;
    const QList<StationTile *> &tiles() const { return tiles_; }
    int columns() const { return columns_; }

    // The columns that give `count` tiles in `room` the largest tiles of the
    // shape they read best in.
    static int bestColumns(int count, const QSize &room);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange();

    QGridLayout *grid;
    QList<StationTile *> tiles_;
    int columns_ = 0;
};
