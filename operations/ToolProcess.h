#pragma once

#include "serveraccess/TrustSettings.h"

#include <QDeadlineTimer>
#include <QString>
#include <memory>
#include <optional>

namespace serveraccess {
class OdbcEnvironment;
class ServerCertificates;
} // namespace serveraccess

namespace operations {

// What both programs set up before their work and let go of after it, in one place: the
// ODBC environment, the servers' certificates and the administrator's [security] settings.
// Made once, on the main thread, after the application object; it outlives every
// connection.
class ToolProcess {
  public:
    // Before the application object and any thread: no core dump may carry a password,
    // and the environment the ODBC driver manager reads is set once.
    static void prepare();

    // An ODBC environment that cannot be made is not thrown: odbcError() says why, and
    // the first connection reports it.
    ToolProcess();
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    const QString& odbcError() const { return odbcError_; }
    // How every connection of this process judges the servers' TLS.
    const serveraccess::TrustSettings& trust() const { return trust_; }

    // At exit: waits until no work is left inside the driver (logins given up on, tasks
    // abandoned), or the deadline has passed; false then.
    static bool settle(QDeadlineTimer deadline);
    // Ends the process at once, without the static destructors: a login left inside the
    // driver must not meet a driver (and its TLS library) torn down under it.
    [[noreturn]] static void exitNow(int code);

  private:
    std::unique_ptr<serveraccess::OdbcEnvironment> odbc_;
    QString odbcError_;
    std::unique_ptr<serveraccess::ServerCertificates> certificates_;
    serveraccess::TrustSettings trust_;
};

} // namespace operations
