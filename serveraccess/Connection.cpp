#include "serveraccess/Connection.h"
#include "serveraccess/Reasons.h"

#include "serveraccess/BoundedCall.h"
#include "serveraccess/CertificateRefused.h"
#include "serveraccess/ConnectRefused.h"
#include "serveraccess/DbError.h"
#include "serveraccess/DriverDiagnostics.h"
#include "serveraccess/OdbcConnectionString.h"
#include "serveraccess/OdbcDiagnostics.h"
#include "serveraccess/OdbcEnvironment.h"
#include "serveraccess/OdbcStatement.h"
#include "serveraccess/PrivateDataSource.h"
#include "serveraccess/PrivateServerSection.h"
#include "serveraccess/ServerTrust.h"

#include <chrono>
#include <memory>
#include <sqlext.h>

#include <algorithm>
#include <chrono>

namespace serveraccess {

namespace {

[[noreturn]] void throwFromConnection(SQLHDBC dbc, const QString& whatFailed) {
    const std::vector<OdbcDiagnostic> records = readDiagnostics(SQL_HANDLE_DBC, dbc);
    // A refused login comes with the driver's own "Unable to connect" as well; the
    // server's message (it has a native error number) says why.
    for (const OdbcDiagnostic& d : records) {
        if (isError(d) && d.nativeError != 0)
            throw DbError(d.text, d.sqlState, d.nativeError);
    }
    const OdbcDiagnostic e = firstError(records, whatFailed);
    throw DbError(e.text, e.sqlState, e.nativeError);
}

std::optional<ServerVersion> readServerVersion(SQLHDBC dbc) {
    SQLWCHAR text[64] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_DBMS_VER, text, sizeof text, &length)))
        return std::nullopt;
    ServerVersion v;
    v.text = fromWide(text, std::min<qsizetype>(length / qsizetype(sizeof(SQLWCHAR)), 63));
    const QStringList parts = v.text.split(u'.');
    bool ok = parts.size() >= 2;
    if (ok)
        v.major = parts[0].toInt(&ok);
    if (ok)
        v.minor = parts[1].toInt(&ok);
    if (ok && parts.size() >= 3)
        v.build = parts[2].toInt();
    return ok && v.major > 0 ? std::optional<ServerVersion>(v) : std::nullopt;
}

// unixODBC's trace masks SQLConnect's password only up to its first "]": while such a
// login runs, tracing is off (it is process-wide, so the pauses are counted). When an
// administrator forced it on (ForceTrace), the login is refused rather than traced.
class TracePause {
  public:
    explicit TracePause(SQLHDBC dbc) : dbc_(dbc) {
        std::lock_guard lock(mutex());
        if (pauses()++ > 0)
            return;
        SQLINTEGER on = SQL_OPT_TRACE_OFF;
        tracing() = SQL_SUCCEEDED(SQLGetConnectAttrW(dbc, SQL_ATTR_TRACE, &on, 0, nullptr)) &&
                    on == SQL_OPT_TRACE_ON;
        if (tracing())
            SQLSetConnectAttrW(dbc, SQL_ATTR_TRACE, reinterpret_cast<SQLPOINTER>(SQL_OPT_TRACE_OFF),
                               0);
    }
    ~TracePause() {
        std::lock_guard lock(mutex());
        if (--pauses() == 0 && tracing())
            SQLSetConnectAttrW(dbc_, SQL_ATTR_TRACE, reinterpret_cast<SQLPOINTER>(SQL_OPT_TRACE_ON),
                               0);
    }
    TracePause(const TracePause&) = delete;
    TracePause& operator=(const TracePause&) = delete;

    // Whether the trace is off now.
    bool effective() const {
        SQLINTEGER on = SQL_OPT_TRACE_OFF;
        return !SQL_SUCCEEDED(SQLGetConnectAttrW(dbc_, SQL_ATTR_TRACE, &on, 0, nullptr)) ||
               on != SQL_OPT_TRACE_ON;
    }

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static int& pauses() {
        static int n = 0;
        return n;
    }
    static bool& tracing() {
        static bool t = false;
        return t;
    }
    SQLHDBC dbc_;
};

} // namespace

Connection::Connection() {
    const SQLHENV env = OdbcEnvironment::handle();
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc_))) {
        dbc_ = SQL_NULL_HDBC;
        throw DbError(reasons::NoOdbcConnection);
    }
}

Connection::~Connection() {
    close();
    if (dbc_ != SQL_NULL_HDBC)
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
}

void Connection::dropDeadLink() {
    if (open_ && !connected())
        close();
}

void Connection::setConnectionString(const QString& oleDbString) {
    dropDeadLink();
    if (oleDbString == connectionString_)
        return;
    if (open_)
        throw DbError(reasons::SettingsWhileOpen);
    TrustSettings trust = request_.trust;
    request_ = ConnectRequest::fromOleDb(oleDbString, std::move(trust));
    connectionString_ = oleDbString;
}

void Connection::setRequest(ConnectRequest request) {
    dropDeadLink();
    if (open_)
        throw DbError(reasons::SettingsWhileOpen);
    request_ = std::move(request);
    connectionString_.clear();
}

void Connection::setConnectTimeout(int seconds) {
    if (seconds < 0)
        throw DbError(reasons::NegativeTimeLimit);
    dropDeadLink();
    if (open_ && seconds != connectTimeout_)
        throw DbError(reasons::SettingsWhileOpen);
    connectTimeout_ = seconds;
}

struct Connection::LoginPlan {
    OdbcConnectRequest request;
    // The private freetds.conf section naming the server's TLS settings, when there is one.
    QString section;
    // The login was held to a pinned certificate without asking the server first.
    bool unasked = false;
};

void Connection::open() {
    dropDeadLink();
    if (open_)
        throw DbError(reasons::AlreadyOpen);
    trust_.reset();
    refused_.reset();
    // The question before the login and the login share one time limit.
    const auto started = std::chrono::steady_clock::now();
    const LoginPlan first = plan(started, true);
    if (!first.unasked)
        return logIn(first, started);
    try {
        logIn(first, started);
        return;
    } catch (const ConnectRefused&) {
        throw; // nothing reached the server
    } catch (const DbError& e) {
        if (e.sqlState() == u"HYT00")
            throw; // no time left to ask
        // A changed certificate or a server without TLS fails the pinned login before the
        // password leaves; the server is asked now, to say which. A certificate renewed by
        // a CA this machine trusts is accepted as before, and the login made again.
        const std::exception_ptr failed = std::current_exception();
        std::optional<LoginPlan> again;
        try {
            again = plan(started, false);
        } catch (const CertificateRefused&) {
            throw;
        } catch (const std::exception&) {
            std::rethrow_exception(failed);
        }
        if (!trust_ || trust_->kind != TrustOutcome::Kind::CaVerified)
            std::rethrow_exception(failed);
        logIn(*again, started);
    }
}

Connection::LoginPlan Connection::plan(std::chrono::steady_clock::time_point started,
                                       bool pinnedUnasked) {
    // Translated at each open: the installed drivers may have changed since.
    OdbcDriver driver = chooseDriver(OdbcEnvironment::installedDrivers());
    driver.checkCertificate = request_.trust.strict;
    LoginPlan plan;
    // The server's TLS is judged before anything carrying the password can be sent; the
    // driver is then held to that judgement by the settings of its own section.
    if (driver.flavor == DriverFlavor::FreeTds) {
        toOdbcConnectRequest(request_, driver); // refuses a bad request before probing
        if (request_.server) {
            const auto limit = connectTimeout_ > 0
                                   ? std::chrono::milliseconds(connectTimeout_ * 1000)
                                   : std::chrono::milliseconds(std::chrono::hours(1));
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                limit - (std::chrono::steady_clock::now() - started));
            std::optional<TrustPlan> planned;
            if (pinnedUnasked)
                planned = ServerTrust::pinnedPlan(*request_.server, request_.trust);
            plan.unasked = planned.has_value();
            try {
                if (!planned)
                    planned = ServerTrust::plan(*request_.server, request_.trust,
                                                !request_.windowsAuthentication(), left);
            } catch (const CertificateRefused& e) {
                refused_ = e;
                throw;
            }
            trust_ = planned->outcome;
            plan.section = PrivateServerSection::nameFor(planned->section, planned->pinnedPem);
            driver.serverSection = plan.section;
        }
    }
    plan.request = toOdbcConnectRequest(request_, driver);
    return plan;
}

void Connection::logIn(const LoginPlan& plan, std::chrono::steady_clock::time_point started) {
    const OdbcConnectRequest& request = plan.request;
    // FreeTDS's limit holds for the TCP connect and for each wait on the server apart, so a
    // server that answers slowly enough could hold a login for ever; the whole login is
    // bounded here, the question about the server's TLS included. The driver's own limit is
    // a second later, so a silent server is told in the same words whichever way it is met.
    // 0 leaves both without a limit.
    int remaining = connectTimeout_;
    if (connectTimeout_ > 0) {
        const auto spent = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now() - started)
                               .count();
        remaining = int(std::max<long long>(1, connectTimeout_ - spent));
    }
    const SQLULEN driverLimit = remaining == 0 ? 0 : SQLULEN(remaining) + 1;
    SQLRETURN rc = SQLSetConnectAttrW(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                                      reinterpret_cast<SQLPOINTER>(driverLimit), 0);
    if (!SQL_SUCCEEDED(rc))
        throwFromConnection(dbc_, reasons::SettingTimeLimit);

    // Everything the driver call uses lives as long as the call: given up on, it goes on
    // unseen and releases the handle itself when (if ever) the driver returns.
    struct Login {
        SQLHDBC dbc = SQL_NULL_HDBC;
        OdbcConnectRequest request;
        std::optional<PrivateDataSource> source;
        SQLRETURN rc = SQL_ERROR;
        bool refused = false; // the trace could not be paused
        std::optional<LinkSocket> socket;
    };
    auto login = std::make_shared<Login>();
    login->dbc = dbc_;
    login->request = request;
    if (!request.dataSource.empty())
        login->source.emplace(request.dataSource);
    auto call = [login] {
        const OdbcConnectRequest& r = login->request;
        const std::set<ino_t> before = LinkSocket::openSockets();
        if (!login->source) {
            login->rc = SQLDriverConnectW(login->dbc, nullptr, wide(r.connectionString),
                                          static_cast<SQLSMALLINT>(r.connectionString.size()),
                                          nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        } else {
            // The password goes as an argument of its own: no parser stands between it and
            // the login packet, and no trace writes it.
            const QString& name = login->source->name();
            std::optional<TracePause> pause;
            if (r.password.contains(u']')) {
                pause.emplace(login->dbc);
                if (!pause->effective()) {
                    login->refused = true;
                    return;
                }
            }
            login->rc = SQLConnectW(login->dbc, wide(name), static_cast<SQLSMALLINT>(name.size()),
                                    wide(r.user), static_cast<SQLSMALLINT>(r.user.size()),
                                    wide(r.password), static_cast<SQLSMALLINT>(r.password.size()));
        }
        if (SQL_SUCCEEDED(login->rc))
            login->socket = LinkSocket::openedSince(before);
    };
    if (connectTimeout_ == 0) {
        call();
    } else {
        const auto deadline = started + std::chrono::seconds(connectTimeout_);
        const bool inTime = runBounded(deadline, call, [login] {
            if (SQL_SUCCEEDED(login->rc))
                SQLDisconnect(login->dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, login->dbc);
        });
        if (!inTime) {
            // The handle went with the attempt; this connection goes on with a new one.
            dbc_ = SQL_NULL_HDBC;
            if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, OdbcEnvironment::handle(), &dbc_)))
                dbc_ = SQL_NULL_HDBC;
            throw DbError(reasons::LoginTimedOut.arg(connectTimeout_), QStringLiteral("HYT00"));
        }
    }
    // The attempt is over: its data source goes now, not whenever the bounded call's thread
    // lets go of its share of the attempt (the file would otherwise still name it when the
    // next attempt starts).
    login->source.reset();
    if (login->refused)
        throw ConnectRefused(reasons::TraceForcedOn);
    rc = login->rc;
    if (!SQL_SUCCEEDED(rc))
        throwFromConnection(dbc_, reasons::Connecting);
    open_ = true;
    broken_ = false;
    {
        std::lock_guard lock(socketMutex_);
        socket_ = login->socket;
    }
    diagnostics_ = std::make_unique<DriverDiagnostics>(dbc_);
    driver_ = DriverEntryPoints::of(dbc_);
    version_ = readServerVersion(dbc_);
}

bool Connection::connected() const {
    return open_ && !broken_ && !connectionDead(dbc_);
}

void Connection::close() {
    if (!open_)
        return;
    {
        std::lock_guard lock(socketMutex_);
        socket_.reset();
    }
    SQLDisconnect(dbc_);
    open_ = false;
    broken_ = false;
    version_.reset();
    sessionId_.reset();
}

StatementResult Connection::run(const QString& sql) {
    if (!connected())
        throw DbError(reasons::NotOpen);
    OdbcStatement statement = guardLink([&] { return OdbcStatement(dbc_, *diagnostics_); });
    const SQLHSTMT stmt = statement.handle();
    const std::shared_ptr<Running> running = running_;
    {
        std::lock_guard lock(running->mutex);
        if (running->cancelPending) {
            StatementResult cancelled;
            cancelled.error = OdbcDiagnostic{QStringLiteral("HY008"), 0, reasons::Cancelled};
            return cancelled;
        }
        running->statement = stmt;
        running->cancelSent = false;
        ++running->batch;
    }
    // Straight to the driver where it can be: on a statement that failed, the driver
    // manager copies every record at once through the driver's SQLGetDiagRec, and both
    // take time growing with the square of their number (minutes for the 39,000 messages
    // of a CHECKDB over thousands of damaged tables); FreeTDS's ranking also takes them
    // out of arrival order. The records are then read from the driver (DriverDiagnostics).
    const SQLHSTMT direct = driver_.execDirect && driver_.moreResults
                                ? driverHandle(dbc_, SQL_HANDLE_STMT, stmt)
                                : SQL_NULL_HSTMT;
    // Another thread may cancel only while this one waits on the server inside the driver;
    // the driver does not allow two threads on one statement otherwise (reading its
    // records while it is cancelled crashed FreeTDS). A cancel that comes at any other
    // moment is carried out here, on this thread, at the next point that asks.
    auto waitOnServer = [&running](auto&& call) {
        {
            std::lock_guard lock(running->mutex);
            running->inDriverCall = true;
        }
        const SQLRETURN rc = call();
        std::lock_guard lock(running->mutex);
        running->inDriverCall = false;
        return rc;
    };
    auto cancelAsked = [&running] {
        std::lock_guard lock(running->mutex);
        return running->cancelPending && !running->cancelSent;
    };
    // A cancel also ends the reading of records that no one will look at any more.
    bool readingStopped = false;
    auto stopReading = [&running, &readingStopped] {
        std::lock_guard lock(running->mutex);
        readingStopped = readingStopped || running->cancelPending;
        return running->cancelPending;
    };
    bool cancelledHere = false;
    auto cancelHere = [&] {
        {
            std::lock_guard lock(running->mutex);
            running->cancelSent = true;
        }
        // The driver sends the attention and reads the rest of the answer up to the
        // server's acknowledgement, on this thread.
        SQLCancel(stmt);
        cancelledHere = true;
    };
    SQLRETURN rc = waitOnServer([&] {
        return direct ? driver_.execDirect(direct, wide(sql), static_cast<SQLINTEGER>(sql.size()))
                      : SQLExecDirectW(stmt, wide(sql), static_cast<SQLINTEGER>(sql.size()));
    });
    statement.note(rc, reasons::ExecutingStatement, stopReading);
    // Every result of the batch is consumed: an error may sit in any of them.
    // SQLMoreResults drops the rows of the result it leaves.
    while (rc != SQL_INVALID_HANDLE && !statement.linkLost()) {
        if (cancelAsked()) {
            cancelHere();
            break;
        }
        rc = waitOnServer(
            [&] { return direct ? driver_.moreResults(direct) : SQLMoreResults(stmt); });
        if (rc == SQL_NO_DATA || rc == SQL_INVALID_HANDLE)
            break;
        const int records = statement.note(rc, reasons::ReadingResults, stopReading);
        // A failure that says nothing, or a dead link, would only repeat itself.
        if (rc == SQL_ERROR && (records == 0 || connectionDead(dbc_)))
            break;
    }
    bool cancelSent = false;
    {
        std::lock_guard lock(running->mutex);
        running->statement = SQL_NULL_HSTMT;
        cancelSent = running->cancelSent;
    }
    StatementResult result;
    result.messages = std::move(statement.messages());
    result.error = statement.error();
    result.linkLost = statement.linkLost() || (statement.failed() && connectionDead(dbc_));
    // Cancelled however it was carried out: an answer cut short by the server or by the
    // reading is no answer to judge (the server may have finished before the attention).
    // A link lost on the way stays what it is: the run restores over a new one.
    if ((cancelledHere || cancelSent || readingStopped) && !result.cancelled() && !result.linkLost)
        result.error = OdbcDiagnostic{QStringLiteral("HY008"), 0, reasons::Cancelled};
    if (!sessionId_)
        sessionId_ = statement.sessionId();
    if (result.linkLost && open_)
        broken_ = true;
    return result;
}

void Connection::execute(const QString& sql) {
    const StatementResult r = run(sql);
    if (r.error)
        throw DbError(r.error->text, r.error->sqlState, r.error->nativeError, r.linkLost);
}

void Connection::cancel() {
    std::lock_guard lock(running_->mutex);
    running_->cancelPending = true;
    if (running_->statement == SQL_NULL_HSTMT || !running_->inDriverCall)
        return; // the running thread cancels itself at its next step
    // While the running thread waits inside the driver, the driver takes a cancel from
    // another thread and sends the attention without waiting; never the caller's thread,
    // which may be the GUI thread. The batch is named by its number, not its handle, whose
    // address a later one may reuse; the lock keeps the running thread from reading the
    // statement's records until the call is done.
    serveraccess::runDetached([running = running_, batch = running_->batch] {
        std::lock_guard lock(running->mutex);
        if (running->batch == batch && running->statement != SQL_NULL_HSTMT &&
            running->inDriverCall && !running->cancelSent) {
            running->cancelSent = true;
            SQLCancel(running->statement);
        }
    });
}

bool Connection::dropLink() {
    std::lock_guard lock(socketMutex_);
    return socket_ && socket_->shutDown();
}

void Connection::resetCancel() {
    std::lock_guard lock(running_->mutex);
    running_->cancelPending = false;
}

} // namespace serveraccess
