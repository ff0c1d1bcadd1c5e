#include "StatusBar.h"

#include "ElidedLabel.h"

#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QTimer>

namespace {
constexpr int ClockPanelWidth = 96;
} // namespace

StatusBar::StatusBar(QWidget *parent)
    : QStatusBar(parent)
{
    setSizeGripEnabled(false);
    for (int i = 0; i < PanelCount; ++i) {
        auto *label = new ElidedLabel(this);
        label->setObjectName(QStringLiteral("Panel_%1").arg(i + 1));
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        if (i < 2) {
            // The two sides share what time and date leave, whatever their texts.
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        } else {
            label->setFixedWidth(ClockPanelWidth);
            label->setAlignment(Qt::AlignCenter);
        }
        addPermanentWidget(label, i < 2 ? 1 : 0);
        m_panels[i] = label;
    }
    m_clock = new QTimer(this);
    m_clock->setInterval(1000);
    connect(m_clock, &QTimer::timeout, this, &StatusBar::updateClock);
    m_clock->start();
    updateClock();
}

void StatusBar::setPanelText(int panel, const QString &text)
{
    if (panel < 1 || panel > PanelCount)
        return;
    m_panels[panel - 1]->setFullText(text);
}

QString StatusBar::panelText(int panel) const
{
    if (panel < 1 || panel > PanelCount)
        return QString();
    return m_panels[panel - 1]->fullText();
}

void StatusBar::updateClock()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale german(QLocale::German, QLocale::Germany);
    const QString time = german.toString(now.time(), QStringLiteral("HH:mm"));
    const QString date = german.toString(now.date(), QStringLiteral("dd.MM.yyyy"));
    // Only a changed text costs a repaint.
    if (m_panels[2]->fullText() != time)
        m_panels[2]->setFullText(time);
    if (m_panels[3]->fullText() != date)
        m_panels[3]->setFullText(date);
}
