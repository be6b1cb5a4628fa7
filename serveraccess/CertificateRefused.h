#pragma once

#include "serveraccess/ConnectRefused.h"
#include "serveraccess/ServerCertificate.h"

#include <optional>

namespace serveraccess {

// The server did not present what it was trusted with before: another certificate, or no
// encryption at all. Nothing carrying the password was sent.
class CertificateRefused : public ConnectRefused {
  public:
    enum class Why { ChangedCertificate, Downgrade, Untrusted };
    CertificateRefused(Why why, QString server, std::optional<ServerCertificate> recorded,
                       std::optional<ServerCertificate> presented);

    Why why() const { return why_; }
    const QString& server() const { return server_; } // "host,port"
    const std::optional<ServerCertificate>& recorded() const { return recorded_; }
    const std::optional<ServerCertificate>& presented() const { return presented_; }

  private:
    Why why_;
    QString server_;
    std::optional<ServerCertificate> recorded_;
    std::optional<ServerCertificate> presented_;
};

} // namespace serveraccess
