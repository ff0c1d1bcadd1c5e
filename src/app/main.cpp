#include "app/HeadlessHost.h"
#include "relay/TlsTrust.h"
#include "settings/ProgramPaths.h"
#include "ui/RunGui.h"

#include <QApplication>
#include <QCoreApplication>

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
    if (wantsHeadless(argc, argv)) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Veilpost"));
        TrustCertificatesFromEnvironment();
        HeadlessHost host;
        if (!host.start(SettingsFilePath()))
            return 1;
        return app.exec();
    }

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Veilpost"));
    TrustCertificatesFromEnvironment();
    return RunGui(app, app.arguments().mid(1));
}
