#pragma once

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

class QWidget;
class QIcon;

enum class TrayAction { ShowMainWindow, Ignore, Nothing };

// What a mouse event over the tray icon does: a press of the left or the
// right button shows the main window, double-clicks are ignored, anything
// else does nothing.
TrayAction TrayActionFor(QSystemTrayIcon::ActivationReason reason);

// The tip as shown: its first 63 characters.
QString TrayTip(const QString &tip);

// The notification-area icon of the main window.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    explicit TrayIcon(QObject *parent = nullptr);
    ~TrayIcon() override;

    // Records the window that a press over the icon shows again. Qt delivers
    // the icon's events as a signal, so no window procedure is replaced.
    void HookWindow(QWidget *window);
    void UnhookWindow();

    // One icon per object; adding again updates its picture and tip. The id
    // is kept for the callers' sake, the program only ever uses 0.
    void AddTrayIcon(int id, const QIcon &icon, const QString &tip);
    // Hides and destroys the icon at once, so it is gone before the window.
    void DeleteTrayIcon(int id);

    // True when the system has a notification area; without one the main
    // window minimises instead of hiding on its close box.
    static bool IsAvailable();
    bool isShown() const;

Q_SIGNALS:
    void mainWindowShown();

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void ShowMainWindow();

    QWidget *m_hookedWindow = nullptr;
    QSystemTrayIcon *m_icon = nullptr;
};
