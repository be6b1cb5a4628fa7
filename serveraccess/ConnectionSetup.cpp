#include "serveraccess/ConnectionSetup.h"

#include "serveraccess/BoundedCall.h"
#include "serveraccess/ConnectRefused.h"
#include "serveraccess/Connection.h"
#include "serveraccess/OdbcConnectionString.h"

#include <chrono>
#include <memory>

namespace serveraccess {

QString quoteOleDbValue(const QString& value) {
    // A leading "=" would be read as the "==" that stands for "=" in a keyword.
    const bool plain = !value.contains(u';') && !value.contains(u'\'') && !value.contains(u'"') &&
                       !value.startsWith(u'=') && value.trimmed().size() == value.size();
    if (plain)
        return value;
    QString inner = value;
    inner.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

QString sqlAuthConnectionString(const QString& server, const QString& database, const QString& user,
                                const QString& password) {
    return QStringLiteral("provider=sqloledb;Server=%1;DataBase=%2;Uid=%3;Pwd=%4")
        .arg(quoteOleDbValue(server), quoteOleDbValue(database), quoteOleDbValue(user),
             quoteOleDbValue(password));
}

QString windowsAuthConnectionString(const QString& database, const QString& server) {
    return QStringLiteral("Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security "
                          "Info=False;Initial Catalog=%1;Data Source=%2")
        .arg(quoteOleDbValue(database), quoteOleDbValue(server));
}

namespace {

// For a Windows login only. A KDC that does not answer holds the check no longer than
// the login's own limit, counted from its start.
std::optional<KerberosFinding> kerberosFinding(const ServerParts& server,
                                               std::chrono::steady_clock::time_point deadline) {
    auto finding = std::make_shared<std::optional<KerberosFinding>>();
    const bool inTime = runBounded(deadline, [finding, server] {
        try {
            *finding = checkKerberosLogin(server);
        } catch (const DbError&) {
        }
    });
    return inTime ? *finding : std::nullopt;
}

} // namespace

void openWith(Connection& connection, const ConnectRequest& request) {
    connection.setRequest(request);
    connection.setConnectTimeout(ConnectTimeoutSeconds);
    connection.open();
}

void openWith(Connection& connection, const QString& connectionString) {
    openWith(connection, ConnectRequest::fromOleDb(connectionString));
}

bool reopenConnection(Connection& connection, const QString& connectionString, QString* failure) {
    return reopenConnection(connection, ConnectRequest::fromOleDb(connectionString), failure);
}

bool reopenConnection(Connection& connection, const ConnectRequest& request, QString* failure,
                      std::optional<KerberosFinding>* kerberos) {
    if (connection.connected())
        connection.close();
    // Only the open is guarded: a setting refused while the link is closed is a fault of
    // the program, for the error display.
    connection.setRequest(request);
    connection.setConnectTimeout(ConnectTimeoutSeconds);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(ConnectTimeoutSeconds);
    try {
        connection.open();
        return connection.connected();
    } catch (const ConnectRefused& e) {
        if (failure)
            *failure = e.text();
        return false;
    } catch (const DbError& e) {
        if (failure)
            *failure = e.text();
        // A server's refusal has a number; without one the login may never have started.
        if (kerberos && e.nativeError() == 0 && request.windowsAuthentication() && request.server)
            *kerberos = kerberosFinding(*request.server, deadline);
        return false;
    } catch (...) {
        return false; // the caller reports a failed connection in its own words
    }
}

} // namespace serveraccess
