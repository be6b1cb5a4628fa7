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
};

} // namespace serveraccess
