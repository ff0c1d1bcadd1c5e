/*
 * Builds four sunken panels: two stretching ones for the client and server status, and two fixed
 * ones for time and date. Status texts go into m_texts first, and showTexts copies them to the
 * labels. The first change shows at once; after that the single-shot repaint timer draws at most
 * once every RepaintIntervalMs. A one-second timer rewrites time and date on its own.
 */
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
        // An ignored horizontal size hint keeps a long status text from widening the bar. With
        // stretch 1 each, the two sides split whatever width the clock panels leave.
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
    m_repaint = new QTimer(this);
    m_repaint->setSingleShot(true);
    m_repaint->setInterval(RepaintIntervalMs);
    connect(m_repaint, &QTimer::timeout, this, &StatusBar::showTexts);
    updateClock();
}

void StatusBar::setPanelText(int panel, const QString &text)
{
    if (panel < 1 || panel > PanelCount)
        return;
    m_texts[panel - 1] = text;
    // The first change shows at once; those that follow soon after wait for the timer.
    if (!m_repaint->isActive()) {
        showTexts();
        m_repaint->start();
    }
}

void StatusBar::showTexts()
{
    for (int i = 0; i < PanelCount; ++i) {
        if (m_panels[i]->fullText() != m_texts[i])
            m_panels[i]->setFullText(m_texts[i]);
    }
}

QString StatusBar::panelText(int panel) const
{
    if (panel < 1 || panel > PanelCount)
        return QString();
    return m_texts[panel - 1];
}

void StatusBar::updateClock()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale german(QLocale::German, QLocale::Germany);
    const QString time = german.toString(now.time(), QStringLiteral("HH:mm"));
    const QString date = german.toString(now.date(), QStringLiteral("dd.MM.yyyy"));
    // Keeping m_texts current means showTexts and panelText see the clock values too, not old
    // ones.
    m_texts[2] = time;
    m_texts[3] = date;
    // Only a changed text costs a repaint.
    if (m_panels[2]->fullText() != time)
        m_panels[2]->setFullText(time);
    if (m_panels[3]->fullText() != date)
        m_panels[3]->setFullText(date);
}
