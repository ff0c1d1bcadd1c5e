/*
 * Bridges a QSystemTrayIcon to a main window. TrayActionFor maps mouse activations to actions, and
 * onActivated acts on them. ShowMainWindow restores, raises and activates the window recorded by
 * HookWindow, then emits mainWindowShown. The icon is created on the first AddTrayIcon and
 * destroyed by DeleteTrayIcon or the destructor; ids are ignored, so one object holds at most one
 * icon.
 */
#include "TrayIcon.h"

#include <QIcon>
#include <QWidget>

namespace {
// The tip field of the notification area holds 63 characters and a NUL.
constexpr qsizetype MaxTipLength = 63;
} // namespace

TrayAction TrayActionFor(QSystemTrayIcon::ActivationReason reason)
{
    // Trigger and Context both show the window; DoubleClick gives Ignore, while MiddleClick and
    // Unknown fall through to Nothing, and onActivated treats those two alike.
    switch (reason) {
    case QSystemTrayIcon::Trigger: // left button
    case QSystemTrayIcon::Context: // right button
        return TrayAction::ShowMainWindow;
    case QSystemTrayIcon::DoubleClick:
        return TrayAction::Ignore;
    case QSystemTrayIcon::MiddleClick:
    case QSystemTrayIcon::Unknown:
        break;
    }
    return TrayAction::Nothing;
}

QString TrayTip(const QString &tip)
{
    // Keeps at most 63 characters, so a 70-character tip loses its last 7; shorter tips are
    // unchanged.
    return tip.left(MaxTipLength);
}

TrayIcon::TrayIcon(QObject *parent)
    : QObject(parent)
{
}

TrayIcon::~TrayIcon()
{
    // Hides and deletes the icon here rather than leaving it to the deletion of child objects.
    DeleteTrayIcon(0);
}

void TrayIcon::HookWindow(QWidget *window)
{
    m_hookedWindow = window;
}

void TrayIcon::UnhookWindow()
{
    m_hookedWindow = nullptr;
}

void TrayIcon::AddTrayIcon(int id, const QIcon &icon, const QString &tip)
{
    Q_UNUSED(id);
    // Created on first use, and connected only then, so repeated calls do not duplicate
    // activations.
    if (!m_icon) {
        m_icon = new QSystemTrayIcon(this);
        connect(m_icon, &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);
    }
    m_icon->setIcon(icon);
    m_icon->setToolTip(TrayTip(tip));
    m_icon->show();
}

void TrayIcon::DeleteTrayIcon(int id)
{
    Q_UNUSED(id);
    if (!m_icon)
        return;
    m_icon->hide();
    delete m_icon;
    // Reset to null so the next AddTrayIcon creates a fresh icon and a second delete does nothing.
    m_icon = nullptr;
}

bool TrayIcon::IsAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayIcon::isShown() const
{
    // False before AddTrayIcon, after DeleteTrayIcon, or while the icon is hidden.
    return m_icon && m_icon->isVisible();
}

void TrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (TrayActionFor(reason)) {
    case TrayAction::ShowMainWindow:
        ShowMainWindow();
        break;
    case TrayAction::Ignore:
    case TrayAction::Nothing:
        break;
    }
}

void TrayIcon::ShowMainWindow()
{
    // Without a hooked window, the press does nothing and no signal is emitted.
    if (!m_hookedWindow)
        return;
    // showNormal also undoes minimising; raise and activateWindow then bring the window to the
    // front and give it focus.
    m_hookedWindow->showNormal();
    m_hookedWindow->raise();
    m_hookedWindow->activateWindow();
    Q_EMIT mainWindowShown();
}
