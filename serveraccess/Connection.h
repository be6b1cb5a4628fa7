#pragma once

#include "serveraccess/CertificateRefused.h"
#include "serveraccess/ConnectRequest.h"
#include "serveraccess/DbError.h"
#include "serveraccess/DriverEntryPoints.h"
#include "serveraccess/LinkSocket.h"
#include "serveraccess/OdbcDiagnostics.h"
#include "serveraccess/ServerTrust.h"

#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <sql.h>
#include <vector>

namespace serveraccess {

class DriverDiagnostics;

// What the server said to one batch: every message and error in the order they came,
// and the first error. Nothing of it is thrown.
struct StatementResult {
    std::vector<OdbcDiagnostic> messages;
    std::optional<OdbcDiagnostic> error;
    bool linkLost = false;
    bool cancelled() const { return error && error->sqlState == u"HY008"; }
};

// The server's product version as its login answer gives it.
struct ServerVersion {
    int major = 0;
    int minor = 0;
    int build = 0;
    QString text; // "16.00.1000"
};

// One connection to a SQL Server, opened from a connect request (or the OLE DB style
// connection string it is read from) that is translated for the installed ODBC driver.
// Created closed; every call is
// synchronous and belongs to one thread at a time, except cancel(). Errors are thrown
// as DbError.
class Connection {
  public:
    Connection();  // needs a live OdbcEnvironment
    ~Connection(); // closes first
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void setConnectionString(const QString& oleDbString); // only while closed
    // The same, as read already; the trust settings travel with it.
    void setRequest(ConnectRequest request); // only while closed
    void setConnectTimeout(int seconds);     // 0 = no limit

    void open();            // never prompts
    bool connected() const; // false after close or after the link broke
    void close();           // no-op when closed

    // Sends the text as one batch and consumes every result and message.
    StatementResult run(const QString& sql);
    // As run(), and the first error anywhere in the results is thrown.
    void execute(const QString& sql);
    // From any thread, without waiting: stops the batch that is running now (the driver
    // sends the server an attention), or the next one before it is sent; that batch then
    // ends with a cancelled result. Stays in force until resetCancel().
    void cancel();
    void resetCancel();
    // From any thread: ends the link at once, without waiting on the network (a server
    // that stopped answering); a call waiting on the server then returns with the link
    // lost. False when the link's socket is not known.
    bool dropLink();

    // Learned without sending anything: the server's version from the login, and this
    // session's id from the first batch that brought a message (a USE brings one).
    std::optional<ServerVersion> serverVersion() const { return version_; }
    std::optional<int> sessionId() const { return sessionId_; }
    // How the last open() judged the server's TLS before its login (FreeTDS only).
    const std::optional<TrustOutcome>& trust() const { return trust_; }
    // Why the last open() sent no login, when the server's TLS was refused.
    const std::optional<CertificateRefused>& refused() const { return refused_; }

    SQLHDBC handle() const { return dbc_; }
    const DriverDiagnostics& diagnostics() const { return *diagnostics_; }
    // Runs work on the handle; a DbError saying the link is gone marks the
    // connection broken before it travels on.
    template <typename Work> auto guardLink(Work&& work) {
        try {
            return work();
        } catch (const DbError& e) {
            if (e.linkLost() && open_)
                broken_ = true;
            throw;
        }
    }

  private:
    struct LoginPlan;
    void dropDeadLink(); // a broken link counts as closed for the setters and open
    // The driver's settings for the login, the server's TLS judged first (FreeTDS).
    // pinnedUnasked: a pinned server is not asked first (ServerTrust::pinnedPlan).
    LoginPlan plan(std::chrono::steady_clock::time_point started, bool pinnedUnasked);
    // The login itself, bounded to the time limit counted from started.
    void logIn(const LoginPlan& plan, std::chrono::steady_clock::time_point started);

    QString connectionString_; // as last set, so an unchanged one changes nothing
    ConnectRequest request_;
    int connectTimeout_ = 15;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool open_ = false;   // SQLDriverConnect succeeded and no SQLDisconnect since
    bool broken_ = false; // the driver reported a communication failure
    std::unique_ptr<DriverDiagnostics> diagnostics_;
    DriverEntryPoints driver_; // of the open connection's driver
    std::optional<ServerVersion> version_;
    std::optional<int> sessionId_;
    std::optional<TrustOutcome> trust_;
    std::optional<CertificateRefused> refused_;
    // Shared with a cancel on its way, which may outlive the statement and the connection.
    struct Running {
        std::mutex mutex;
        SQLHSTMT statement = SQL_NULL_HSTMT; // the statement cancel() stops
        unsigned long long batch = 0;        // counts the batches sent
        bool cancelPending = false;
        // The running thread waits on the server inside the driver: the one moment another
        // thread may cancel its statement.
        bool inDriverCall = false;
        bool cancelSent = false; // for the running batch
    };
    std::shared_ptr<Running> running_ = std::make_shared<Running>();
    std::mutex socketMutex_;
    std::optional<LinkSocket> socket_; // the open link's, when it could be told
};

} // namespace serveraccess
