#include "MessageBoxHandler.h"

#include "Message.h"

#include <QMessageBox>

void InstallMessageBoxHandler()
{
    SetMessageHandler([](const QString &text) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Veilpost"), text, QMessageBox::Ok);
        box.exec();
    });
}
