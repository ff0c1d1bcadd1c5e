#include "RunGui.h"

#include "ProgramPaths.h"
#include "CommandLine.h"
#include "Form1.h"
#include "MessageBoxHandler.h"

#include <QApplication>

int RunGui(QApplication &app, const QStringList &arguments)
{
    InstallMessageBoxHandler();
    // Only "&Ende" ends the program: closing the info dialog while the main
    // window is hidden must not.
    app.setQuitOnLastWindowClosed(false);

    Form1 form;
    QObject::connect(&form, &Form1::unloaded, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // A quit from elsewhere (end of the session) still runs the end sequence.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &form, &Form1::Unload);
    form.Form_Load(SettingsFilePath(), CommandLineText(arguments));
    return app.exec();
}
