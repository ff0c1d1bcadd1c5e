#pragma once

#include <QStatusBar>

class ElidedLabel;
class QTimer;

// The window's status bar: panel 1 the client side, 2 the server side,
// 3 the time and 4 the date, the last two kept current by the bar itself.
class StatusBar : public QStatusBar
{
    Q_OBJECT
public:
    static constexpr int PanelCount = 4;

    explicit StatusBar(QWidget *parent = nullptr);

    // At most this often the panels are drawn anew; a busy relay changes
    // its status texts thousands of times a second.
    static constexpr int RepaintIntervalMs = 40;

    // panel counts from 1; other numbers are ignored. The panel shows the
    // text at once, or within RepaintIntervalMs while texts change fast.
    // Long texts are cut with "…"; the whole text is the panel's tool tip.
    void setPanelText(int panel, const QString &text);
    QString panelText(int panel) const; ///< the whole text, however much of it shows

private:
    void updateClock();
    void showTexts();

    ElidedLabel *m_panels[PanelCount] = {};
    QString m_texts[PanelCount];
    QTimer *m_clock = nullptr;
    QTimer *m_repaint = nullptr; ///< runs while recent changes are being held back
};
