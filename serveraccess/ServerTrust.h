#pragma once

#include "serveraccess/ServerCertificate.h"
#include "serveraccess/TrustSettings.h"

#include <QString>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace serveraccess {

class ServerCertificates;
struct ServerParts;

// How a connection's TLS was judged before its login.
struct TrustOutcome {
    enum class Kind {
        FirstUse,   // first contact: the certificate is recorded and the login held to it
        Pinned,     // the recorded certificate again
        CaVerified, // a CA this machine trusts vouches for it and it names the server
        NoTls,      // the server has no TLS: the login travels unprotected (allowed)
        Unprobed,   // the server could not be asked first; the driver checks what is known
    };
    Kind kind = Kind::Unprobed;
    // The server as its trust is recorded: "host\instance" for a named instance, else
    // "host,port".
    QString server;
    std::optional<ServerCertificate> certificate;
};

// What the FreeTDS driver is given for one connection: the lines of its server's
// freetds.conf section (host, port or instance, encryption, CA file, hostname check).
struct TrustPlan {
    std::vector<std::pair<QString, QString>> section;
    QByteArray pinnedPem; // the only trust anchor of this connection, when pinned
    TrustOutcome outcome;
};

// Trust on first use for the servers' TLS certificates, as SSH does for host keys. Every
// server is asked for full encryption. The first contact asks the server itself (a
// PRELOGIN and a TLS handshake, no login) and records what it presented; every later login
// is held by the driver itself to the recorded certificate (given as the only CA of that
// connection), so nothing checked before the login can be swapped under it.
//
// What is recorded belongs to the server as the operator names it: a named instance by host
// and instance name, so an instance that moved to another port (or a forged browser answer
// pointing elsewhere) must present its recorded certificate there. A server without TLS
// gets a login carrying a password only when that was allowed for it.
class ServerTrust {
  public:
    // Throws CertificateRefused for a changed certificate, a downgrade, or a server without
    // TLS that nobody allowed a password to (only when passwordTravels; a Windows login
    // carries none); ConnectRefused for a server name that cannot be written to the
    // driver's settings.
    static TrustPlan plan(const ServerParts& server, const TrustSettings& settings,
                          bool passwordTravels, std::chrono::milliseconds limit);

    // The plan without asking the server first, when that adds nothing: a server named by
    // its port whose certificate is pinned. The driver holds its login to the pin (the only
    // CA of its section) and, with encryption required, gives up before the login when the
    // server offers no TLS, so a changed certificate or a downgrade still sends no password.
    // After a failed login plan() tells why. Nothing when the server must be asked.
    static std::optional<TrustPlan> pinnedPlan(const ServerParts& server,
                                               const TrustSettings& settings);

    // The operator allowed logins without encryption to this server (the key a
    // CertificateRefused of the kind Unencrypted names); remembered like a certificate.
    static void allowUnencrypted(const QString& key, const TrustSettings& settings);

    // The operator checked the certificate the server presents now with its administrator:
    // it replaces the recorded one, if the server still presents the one with this
    // fingerprint. Throws DbError otherwise, or when the server cannot be reached;
    // presentedNow, when given, then holds the certificate the server presents instead.
    static void acceptCertificate(const QString& serverName, const QString& fingerprint,
                                  const TrustSettings& settings,
                                  std::chrono::milliseconds limit = std::chrono::seconds(15),
                                  std::optional<ServerCertificate>* presentedNow = nullptr);
};

} // namespace serveraccess
