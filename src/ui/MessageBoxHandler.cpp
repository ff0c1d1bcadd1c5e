#include "MessageBoxHandler.h"

#include "Message.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>

QWidget *MessageBoxParent(QWidget *mainWindow)
{
    QWidget *active = QApplication::activeWindow();
    if (active && active->isVisible() && !active->isMinimized())
        return active;
    if (mainWindow && mainWindow->isVisible() && !mainWindow->isMinimized())
        return mainWindow;
    return nullptr;
}

void InstallMessageBoxHandler(QWidget *mainWindow)
{
    SetMessageHandler([window = QPointer<QWidget>(mainWindow)](const QString &text) {
        // A parent centres the box over it; without one Qt centres it on the screen.
        QMessageBox box(QMessageBox::Information, QStringLiteral("Veilpost"), text, QMessageBox::Ok,
                        MessageBoxParent(window));
        box.exec();
    });
    SetQuestionHandler([window = QPointer<QWidget>(mainWindow)](const QString &text) {
        // Buttons of our own: the standard ones would be English without Qt's translations.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Veilpost"), text, QMessageBox::NoButton,
                        MessageBoxParent(window));
        QPushButton *yes = box.addButton(QStringLiteral("&Ja"), QMessageBox::YesRole);
        QPushButton *no = box.addButton(QStringLiteral("&Nein"), QMessageBox::NoRole);
        box.setDefaultButton(no);
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() == yes;
    });
}
