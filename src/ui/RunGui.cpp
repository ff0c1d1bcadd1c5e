#include "RunGui.h"

#include "AutoStart.h"
#include "Form1.h"
#include "MessageBoxHandler.h"
#include "ProgramPaths.h"

#include <QApplication>

int RunGui(QApplication &app, const QString &configFile, bool startHidden)
{
    InstallMessageBoxHandler();
    // Only "&Ende" ends the program: closing the info dialog while the main
    // window is hidden must not.
    app.setQuitOnLastWindowClosed(false);
    // A start at logon must find the same settings as this run.
    SetAutoStartSettingsFile(configFile);

    Form1 form;
    QObject::connect(&form, &Form1::unloaded, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // A quit from elsewhere (end of the session) still runs the end sequence.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &form, &Form1::Unload);
    form.Form_Load(configFile.isEmpty() ? SettingsFilePath() : configFile, startHidden ? AutoStartSwitch : QString());
    return app.exec();
}
