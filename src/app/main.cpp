#include "app/HeadlessHost.h"
#include "relay/TlsTrust.h"
#include "settings/ProgramPaths.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Veilpost"));
    TrustCertificatesFromEnvironment();
    HeadlessHost host;
    if (!host.start(SettingsFilePath()))
        return 1;
    return app.exec();
}
