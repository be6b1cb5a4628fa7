#pragma once

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

namespace serveraccess {

// A server section in this process's own freetds.conf, for one connection attempt; gone
// again with the object. FreeTDS reads its TLS settings (CA file, hostname check) only from
// freetds.conf, never from a connection string or an odbc.ini data source, so a connection
// names this section (ServerName=) in place of its server and port. The first one creates
// a private directory (mode 0700) and points FreeTDS at the file through FREETDSCONF, once.
// A pinned certificate is written beside it as that section's only CA. Never a credential.
class PrivateServerSection {
  public:
    // Throws ConnectRefused when the file cannot be written.
    PrivateServerSection(std::vector<std::pair<QString, QString>> lines,
                         const QByteArray& pinnedPem);
    ~PrivateServerSection();
    PrivateServerSection(const PrivateServerSection&) = delete;
    PrivateServerSection& operator=(const PrivateServerSection&) = delete;

    const QString& name() const { return name_; }

  private:
    QString name_;
    QString pemPath_;
};

} // namespace serveraccess
