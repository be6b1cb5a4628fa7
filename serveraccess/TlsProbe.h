#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <vector>

namespace serveraccess {

// What a server says about TLS before any login: its PRELOGIN answer to a client that asks
// for full encryption and, when it offers TLS, the certificates it presents in the handshake.
// Nothing that carries a user name or password is sent; the link is closed after the
// handshake.
struct TlsProbeResult {
    enum class Outcome { Unreachable, NoEncryption, Tls };
    Outcome outcome = Outcome::Unreachable;
    std::vector<QByteArray> chain; // DER, the server's own certificate first
    quint16 port = 0;              // the TCP port probed (a named instance's, from its browser)
    QString problem;               // why it was unreachable, for the logs
};

// host and port as the connection will use them; without a port, the instance's port is
// asked from the server's SQL Server Browser (UDP 1434), as the driver does.
TlsProbeResult probeTls(const QString& host, quint16 port, const QString& instance,
                        std::chrono::milliseconds limit);

} // namespace serveraccess
