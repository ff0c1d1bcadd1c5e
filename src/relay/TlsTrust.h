#pragma once

// Adds the certificate authorities of the file named by SSL_CERT_FILE (the
// variable OpenSSL-based programs honour) to those the system trusts, so a
// server with a company or self-made certificate can be used. Returns the
// number of certificates added.
int TrustCertificatesFromEnvironment();
