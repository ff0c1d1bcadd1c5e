/*
 * A QLabel that works out its shown text again whenever the full text, its size, its font or its
 * style changes. It elides at the right to the room left inside the frame, margins and indent. A
 * tool tip with the full text is kept only while the text is cut.
 */
#include "ElidedLabel.h"

#include <QEvent>

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    // Plain text, so markup characters are shown and measured as they stand.
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setFullText(const QString &text)
{
    m_fullText = text;
    updateShownText();
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateShownText();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateShownText();
}

void ElidedLabel::updateShownText()
{
    // QLabel indents a framed text by half an "x" unless told otherwise.
    int indentation = qMax(0, indent());
    if (indent() < 0 && frameWidth() > 0)
        indentation = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    // A room below zero, as in a label narrower than its indent, is taken as zero.
    const int room = contentsRect().width() - 2 * margin() - indentation;
    const QString shown = fontMetrics().elidedText(m_fullText, Qt::ElideRight, qMax(0, room));
    // Only a changed text costs a repaint.
    if (shown != text())
        setText(shown);
    const QString tip = shown == m_fullText ? QString() : m_fullText;
    if (tip != toolTip())
        setToolTip(tip);
}
