#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace serveraccess {

// What the operator needs to recognise a server's certificate: its SHA-256 fingerprint
// (colon-separated upper-case hex, as certificate viewers show it), subject and validity.
struct ServerCertificate {
    QByteArray der;
    QString fingerprint;
    QString subject;   // one line, RFC 2253
    QString notBefore; // "2026-12-16 08:30:00 UTC"
    QString notAfter;

    // Nothing when the bytes are not an X.509 certificate.
    static std::optional<ServerCertificate> fromDer(const QByteArray& der);
    QByteArray pem() const;
};

} // namespace serveraccess
