#pragma once

#include "serveraccess/ConnectRefused.h"
#include "serveraccess/ServerCertificate.h"

#include <optional>

namespace serveraccess {

// The server did not present what it was trusted with before (another certificate, no
// encryption at all), or it offers no encryption and nobody allowed a password to go to it
// unprotected. Nothing carrying the password was sent.
class CertificateRefused : public ConnectRefused {
  public:
    enum class Why { ChangedCertificate, Downgrade, Untrusted, Unencrypted };
    CertificateRefused(Why why, QString server, std::optional<ServerCertificate> recorded,
                       std::optional<ServerCertificate> presented);

    Why why() const { return why_; }
    // As its trust is recorded: "host\instance" for a named instance, else "host,port".
    const QString& server() const { return server_; }
    const std::optional<ServerCertificate>& recorded() const { return recorded_; }
    const std::optional<ServerCertificate>& presented() const { return presented_; }

  private:
    Why why_;
    QString server_;
    std::optional<ServerCertificate> recorded_;
    std::optional<ServerCertificate> presented_;
};

} // namespace serveraccess
