#pragma once

#include "operations/DatabaseListing.h"
#include "operations/Task.h"
#include "serveraccess/CertificateRefused.h"
#include "serveraccess/Connection.h"
#include "serveraccess/ConnectionSetup.h"

#include <functional>
#include <memory>
#include <optional>

namespace operations {

// What a login attempt came to.
struct ConnectResult {
    std::unique_ptr<serveraccess::Connection> connection; // open; null when it failed
    QString failure; // the driver's or server's reason, never a password
    // For a Windows login that could not start: what this machine's Kerberos state says.
    std::optional<serveraccess::KerberosFinding> kerberos;
    // The server's TLS was refused (a changed certificate, a downgrade): no login was sent.
    std::optional<serveraccess::CertificateRefused> refused;
    // Asked for with the login: the database list read right after it, over the connection.
    std::optional<ListResult> listing;
};

// Opens a fresh connection with the request's settings off the GUI thread. The attempt
// owns its connection: one given up on keeps it until the login ends, and nobody sees it.
class ConnectTask : public Task {
    Q_OBJECT
  public:
    // With thenList the database list is read as soon as the login succeeds, in the same
    // piece of work: a drop-down then costs one hop to a worker and back, not two.
    explicit ConnectTask(serveraccess::ConnectRequest request, bool thenList = false,
                         QObject* parent = nullptr);

    void start() override;
    // After finished(): what the attempt came to.
    ConnectResult takeResult() { return std::move(*result_); }

  signals:
    void listingStarted(); // the login succeeded and the list is being read

  private:
    serveraccess::ConnectRequest request_;
    bool thenList_ = false;
    std::shared_ptr<ConnectResult> result_ = std::make_shared<ConnectResult>();
};

// Opens another connection with the settings of a first (the restore after a lost link,
// the list of other sessions, the progress of the checks); throws when it cannot.
using Reconnect = std::function<std::unique_ptr<serveraccess::Connection>()>;
Reconnect reconnectWith(const serveraccess::ConnectRequest& request);

} // namespace operations
