#pragma once

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

namespace serveraccess {

// Server sections in this process's own freetds.conf. FreeTDS reads its TLS settings (CA
// file, hostname check) only from freetds.conf, never from a connection string or an odbc.ini
// data source, so a connection names such a section (ServerName=) in place of its server and
// port. The first one creates a private directory (mode 0700) and points FreeTDS at the file
// through FREETDSCONF, once. A pinned certificate is written beside it as that section's only
// CA. Never a credential: a section is kept while the process lives and written once, so
// later logins to the same server with the same certificate find it there.
class PrivateServerSection {
  public:
    // The section's name for these lines and this pin, written first when new. Throws
    // ConnectRefused when the file cannot be written.
    static QString nameFor(std::vector<std::pair<QString, QString>> lines,
                           const QByteArray& pinnedPem);
};

} // namespace serveraccess
