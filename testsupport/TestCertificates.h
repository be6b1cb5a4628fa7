#pragma once

// Certificates and keys for tests, written as PEM files into a directory the test owns: a
// self-signed server certificate like a SQL Server's, a CA of the test's own, and server
// certificates it signs.

#include <QString>
#include <QStringList>

namespace testsupport {

struct CertificateFiles {
    QString certificate; // PEM: the certificate, then its issuer's when one signed it
    QString key;         // PEM private key
};

class TestCa {
  public:
    explicit TestCa(const QString& directory,
                    const QString& name = QStringLiteral("Velkaro Test CA"));
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    QString certificateFile() const { return files_.certificate; } // to trust
    // A server certificate this CA signs, for the given names ("DNS:localhost", "IP:127.0.0.1").
    CertificateFiles issue(const QString& commonName, const QStringList& altNames) const;

  private:
    struct Key;
    QString directory_;
    CertificateFiles files_;
    Key* key_;
    void* cert_;
};

// A self-signed server certificate (a new key each time) with the given names.
CertificateFiles selfSignedCertificate(const QString& directory, const QString& commonName,
                                       const QStringList& altNames);

} // namespace testsupport
