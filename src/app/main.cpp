#include "CommandLineOptions.h"
#include "HeadlessHost.h"
#include "Message.h"
#include "RunGui.h"
#include "SingleInstance.h"

#include <QApplication>
#include <QCoreApplication>
#include <memory>

namespace {

bool DisplayAvailable()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#else
    return true;
#endif
}

QStringList RawArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace

int main(int argc, char *argv[])
{
    // --help and --version answer before any window system is touched.
    CommandLineOptions options = CommandLineOptions::Parse(RawArguments(argc, argv));
    if (options.action() == CommandLineOptions::Action::ShowHelp
        || options.action() == CommandLineOptions::Action::ShowVersion)
        return options.answer();

    // Headless when asked for, or when there is no display to show a window on.
    const bool headless = options.headless() || !DisplayAvailable();
    // Qt's own event loop wakes itself less often than the glib one, which
    // a relay without a window feels with every small message.
    if (headless && !qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    std::unique_ptr<QCoreApplication> app(headless ? new QCoreApplication(argc, argv) : new QApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("Veilpost"));
    // Again, now that QApplication has taken Qt's own options (-platform, -style ...) away.
    options = CommandLineOptions::Parse(app->arguments());
    if (options.action() != CommandLineOptions::Action::Run)
        return options.answer();

    if (!headless)
        return RunGui(static_cast<QApplication &>(*app), options.configFile(), options.startHidden());

    // Two relays on one file would fight over its port and its contents.
    const QString settingsFile = options.settingsFile();
    SingleInstance instance(settingsFile);
    if (instance.claim(SingleInstance::Role::Headless) == SingleInstance::Claim::Taken) {
        ShowMessage(QStringLiteral("Veilpost läuft bereits (Prozess %1) mit der Einstellungsdatei „%2“; ein zweiter "
                                   "Lauf mit derselben Datei wird nicht gestartet.")
                        .arg(instance.runningProcessId())
                        .arg(settingsFile));
        return 1;
    }
    HeadlessHost host;
    if (!host.start(settingsFile, options.fullLog()))
        return 1;
    return app->exec();
}
