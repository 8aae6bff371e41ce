#ifndef ELIDINGLABEL_H
#define ELIDINGLABEL_H

#include <QLabel>

// A one-line label that never asks for more width than a few characters:
// given less room than its text needs, it shows the text with its middle
// elided, and the whole text as its tool tip.
class ElidingLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidingLabel(const QString &text, QWidget *parent = nullptr);
    // Without a text yet, as a form builds it.
    explicit ElidingLabel(QWidget *parent);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

#endif // ELIDINGLABEL_H
