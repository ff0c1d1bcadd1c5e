#include "LinkPicture.h"

#include <QMouseEvent>

LinkPicture::LinkPicture(QWidget *parent)
    : QLabel(parent)
{
    setScaledContents(true);
}

void LinkPicture::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that is dragged off the picture before release is no click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT clicked();
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}
