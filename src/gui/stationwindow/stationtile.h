// One position of the fixture: its name and port, and what its unit is
// doing or how it ended, in words and colour, in letters that grow with the
// tile so that an operator reads it from arm's length.
#pragma once

#include "tilecontent.h"

#include <QFrame>

class QLabel;
class QProgressBar;

class StationTile : public QFrame
{
    Q_OBJECT

public:
    explicit StationTile(const kestrova::engine::StationPosition &position,
                         QWidget *parent = nullptr);

    const kestrova::engine::StationPosition &position() const { return position_; }
    const TileContent &content() const { return content_; }
    void setContent(const TileContent &content);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();
    void fitLetters();

    const kestrova::engine::StationPosition position_;
    TileContent content_;
    QLabel *nameLabel;
    QLabel *portLabel;
    QLabel *headlineLabel;
    QLabel *numberLabel;
    QLabel *detailLabel;
    QProgressBar *progressBar;
};
