#pragma once

#include "serveraccess/ServerCertificate.h"

#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class QSettings;

namespace serveraccess {

// What the first contact with a server taught: the certificate it presented (trusted from
// then on), that a CA this machine trusts vouched for it, or that it has no TLS and the
// operator allowed logins to it all the same.
struct KnownServer {
    enum class Trust { Pinned, CaVerified, Unencrypted };
    Trust trust = Trust::Pinned;
    ServerCertificate certificate; // empty for Unencrypted
};

// The servers' certificates, by the server as the operator names it ("host\instance" for a
// named instance, whatever port its browser reports; "host,port" otherwise; lower case),
// kept in the user's settings apart from the remembered servers: certificates are public,
// and no password is ever written here. Safe to use from several threads.
class ServerCertificates {
  public:
    // The user's own settings: $XDG_CONFIG_HOME/velkaro/velkaro.conf.
    ServerCertificates();
    // An INI file of its own; an empty name keeps everything in memory only.
    explicit ServerCertificates(const QString& file);
    ~ServerCertificates();
    ServerCertificates(const ServerCertificates&) = delete;
    ServerCertificates& operator=(const ServerCertificates&) = delete;

    std::optional<KnownServer> find(const QString& key) const;
    void record(const QString& key, const KnownServer& server);

  private:
    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_; // null: memory only
    std::map<QString, KnownServer> memory_;
};

} // namespace serveraccess
