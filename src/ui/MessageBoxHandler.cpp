#include "MessageBoxHandler.h"

#include "Message.h"

#include <QMessageBox>
#include <QPushButton>

void InstallMessageBoxHandler()
{
    SetMessageHandler([](const QString &text) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Veilpost"), text, QMessageBox::Ok);
        box.exec();
    });
    SetQuestionHandler([](const QString &text) {
        // Buttons of our own: the standard ones would be English without Qt's translations.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Veilpost"), text);
        QPushButton *yes = box.addButton(QStringLiteral("&Ja"), QMessageBox::YesRole);
        QPushButton *no = box.addButton(QStringLiteral("&Nein"), QMessageBox::NoRole);
        box.setDefaultButton(no);
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() == yes;
    });
}
