/*
 * Builds the TLS client configuration for the connection to the server and gives negotiated
 * protocols their display names. The authorities from the system store and SSL_CERT_FILE are
 * gathered once per process; each call copies them and adds those from the user's file, so an
 * unreadable file or one without PEM certificates makes the call return nothing.
 */
#include "TlsTrust.h"

#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>

namespace {

// The system's store and SSL_CERT_FILE do not change while we run; parsing
// them for every connection would cost more than the connection.
const QList<QSslCertificate> &standingAuthorities()
{
    // The lambda runs once, on first use; C++ makes the initialisation of a function-local static
    // thread-safe.
    static const QList<QSslCertificate> authorities = [] {
        QList<QSslCertificate> list = QSslConfiguration::systemCaCertificates();
        const QString file = qEnvironmentVariable("SSL_CERT_FILE");
        if (!file.isEmpty())
            list += QSslCertificate::fromPath(file, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        return list;
    }();
    return authorities;
}

} // namespace

std::optional<QSslConfiguration> ServerTlsConfiguration(const QString &caFile, QString *error)
{
    // A copy, so adding the user's certificates never changes the shared list.
    QList<QSslCertificate> authorities = standingAuthorities();
    if (!caFile.isEmpty()) {
        QFile file(caFile);
        // Only a regular file: a FIFO or device would block the relay.
        if (!QFileInfo(caFile).isFile() || !file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = QStringLiteral("Die Zertifikatsdatei %1 kann nicht gelesen werden").arg(caFile);
            return std::nullopt;
        }
        // At most 16 MiB are read; anything past that point is ignored.
        const QList<QSslCertificate> extra = QSslCertificate::fromData(file.read(16 * 1024 * 1024), QSsl::Pem);
        if (extra.isEmpty()) {
            if (error)
                *error = QStringLiteral("Die Zertifikatsdatei %1 enthält kein Zertifikat (PEM)").arg(caFile);
            return std::nullopt;
        }
        authorities += extra;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Older protocols are refused, and VerifyPeer makes the handshake fail on a certificate not
    // chained to these authorities.
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setCaCertificates(authorities);
    return config;
}

QString TlsProtocolName(QSsl::SslProtocol protocol)
{
    switch (protocol) {
    case QSsl::TlsV1_2:
        return QStringLiteral("TLS 1.2");
    case QSsl::TlsV1_3:
        return QStringLiteral("TLS 1.3");
    // Every other protocol value gets the generic name.
    default:
        return QStringLiteral("TLS");
    }
}
