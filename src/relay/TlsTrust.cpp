#include "TlsTrust.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

int TrustCertificatesFromEnvironment()
{
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (file.isEmpty() || !QSslSocket::supportsSsl())
        return 0;
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(file);
    if (certificates.isEmpty())
        return 0;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(config);
    return int(certificates.size());
}
