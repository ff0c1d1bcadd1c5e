#pragma once

#include <QSslConfiguration>
#include <QString>
#include <optional>

// The configuration for Veilpost's own connection to the server: TLS 1.2 or
// later, the server's certificate checked against the system's authorities,
// those in the file named by SSL_CERT_FILE and those in caFile (PEM; empty
// for none). Returns nothing, with a German reason in error, when caFile
// cannot be read or holds no certificate.
std::optional<QSslConfiguration> ServerTlsConfiguration(const QString &caFile, QString *error);

// "TLS 1.3" and the like, for the status panel and the log.
QString TlsProtocolName(QSsl::SslProtocol protocol);
