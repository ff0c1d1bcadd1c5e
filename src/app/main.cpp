#include "HeadlessHost.h"
#include "ProgramPaths.h"
#include "RunGui.h"

#include <QApplication>
#include <QCoreApplication>
#include <memory>

namespace {

// Headless when asked for, or when there is no display to show a window on.
bool wantsHeadless(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--headless") == 0)
            return true;
    }
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#else
    return false;
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    const bool headless = wantsHeadless(argc, argv);
    std::unique_ptr<QCoreApplication> app(headless ? new QCoreApplication(argc, argv) : new QApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("Veilpost"));
    if (!headless)
        return RunGui(static_cast<QApplication &>(*app), app->arguments().mid(1));

    HeadlessHost host;
    if (!host.start(SettingsFilePath()))
        return 1;
    return app->exec();
}
