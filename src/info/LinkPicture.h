#pragma once

#include <QLabel>

// A picture that opens something when clicked: a label scaled to its
// rectangle that reports a left click released over it.
class LinkPicture : public QLabel
{
    Q_OBJECT
public:
    explicit LinkPicture(QWidget *parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};
