#pragma once

#include <QString>

namespace serveraccess {

class ServerCertificates;

// How the servers' TLS is trusted, as the administrator set it ([security] in the settings
// file): handed down with every connect request, so both programs judge a server alike.
struct TrustSettings {
    // Where first-use certificates are kept; null: in memory for this process only.
    ServerCertificates* store = nullptr;
    // Only a certificate that chains to a trusted CA and names the server is accepted;
    // nothing is pinned.
    bool strict = false;
    // The trusted CA certificates (PEM); empty: the system's.
    QString caFile;
    // When a server that offers no encryption may be sent a login that carries a password
    // (in TDS's reversible scrambled form). Remembered: once the operator's answer for that
    // server is recorded (the window asks). Allowed: always (the command line's
    // --allow-unencrypted for that server). Refused: never (the command line otherwise: a
    // script's servers are allowed in the script, not by an answer given in the window).
    enum class Unencrypted { Remembered, Allowed, Refused };
    Unencrypted unencrypted = Unencrypted::Remembered;
};

} // namespace serveraccess
