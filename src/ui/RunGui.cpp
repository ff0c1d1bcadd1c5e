#include "RunGui.h"

#include "AutoStart.h"
#include "Form1.h"
#include "Message.h"
#include "MessageBoxHandler.h"
#include "ProgramPaths.h"
#include "SingleInstance.h"

#include <QApplication>
#include <QDir>

namespace {

// A copy runs on the settings file already: it shows its window and this one
// ends, without touching the settings or the port.
int HandOverToRunningCopy(QApplication &app, SingleInstance &instance, bool startHidden)
{
    // At logon a copy that runs already is all that was wanted.
    if (startHidden)
        return 0;
    int exitCode = 1;
    QObject::connect(&instance, &SingleInstance::answered, &app, [&](SingleInstance::Answer answer) {
        const QString file = QDir::toNativeSeparators(instance.settingsFile());
        switch (answer) {
        case SingleInstance::Answer::Shown:
            exitCode = 0;
            break;
        case SingleInstance::Answer::Headless:
            ShowMessage(QStringLiteral("Veilpost läuft bereits ohne Fenster (Prozess %1) mit der Einstellungsdatei "
                                       "„%2“. Beenden Sie diesen Lauf, um Veilpost mit Fenster zu verwenden.")
                            .arg(instance.runningProcessId())
                            .arg(file));
            break;
        case SingleInstance::Answer::NoAnswer:
            ShowMessage(QStringLiteral("Veilpost läuft bereits (Prozess %1) mit der Einstellungsdatei „%2“, "
                                       "antwortet aber nicht.")
                            .arg(instance.runningProcessId())
                            .arg(file));
            break;
        }
        app.exit(exitCode);
    });
    instance.askToShow();
    app.exec();
    return exitCode;
}

} // namespace

int RunGui(QApplication &app, const QString &configFile, bool startHidden)
{
    InstallMessageBoxHandler();
    const QString settingsFile = configFile.isEmpty() ? SettingsFilePath() : configFile;
    SingleInstance instance(settingsFile);
    if (instance.claim(SingleInstance::Role::Window) == SingleInstance::Claim::Taken)
        return HandOverToRunningCopy(app, instance, startHidden);

    // Only "&Ende" ends the program: closing the info dialog while the main
    // window is hidden must not.
    app.setQuitOnLastWindowClosed(false);
    // A start at logon must find the same settings as this run.
    SetAutoStartSettingsFile(configFile);

    Form1 form;
    InstallMessageBoxHandler(&form);
    QObject::connect(&instance, &SingleInstance::showRequested, &form, &Form1::BringToFront);
    QObject::connect(&form, &Form1::unloaded, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // A quit from elsewhere (end of the session) still runs the end sequence.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &form, &Form1::Unload);
    form.Form_Load(settingsFile, startHidden ? AutoStartSwitch : QString());
    return app.exec();
}
