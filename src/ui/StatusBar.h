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

    // panel counts from 1; other numbers are ignored.
    // Long texts are cut with "…"; the whole text is the panel's tool tip.
    void setPanelText(int panel, const QString &text);
    QString panelText(int panel) const; ///< the whole text, however much of it shows

private:
    void updateClock();

    ElidedLabel *m_panels[PanelCount] = {};
    QTimer *m_clock = nullptr;
};
