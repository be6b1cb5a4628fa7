#pragma once

#include "serveraccess/ConnectRefused.h"
#include "serveraccess/TrustSettings.h"

#include <QString>
#include <optional>

namespace serveraccess {

// A server name as SQL Server users type it: "host", "host,port", "host\instance",
// "host\instance,port". Blanks around the name and around each part are dropped, as SQL
// Server's own tools do. Throws ConnectRefused for a port that is not one.
struct ServerParts {
    QString host;
    QString instance; // empty when none was given
    QString port;     // empty when none was given
};
ServerParts splitServer(const QString& server);

// What a login is made with, read once from what the operator typed (or from the OLE DB
// connection string the window builds) and handed down unchanged to the driver's settings,
// the certificate check and the Kerberos check. Never written to a log or a file.
struct ConnectRequest {
    enum class Authentication { SqlServer, Windows };
    Authentication authentication = Authentication::SqlServer;
    QString serverName;                // as typed, blanks around it dropped
    std::optional<ServerParts> server; // none when no server was named
    std::optional<QString> database;
    std::optional<QString> user; // SQL Server authentication only
    std::optional<QString> password;
    TrustSettings trust;
    // Why no connection can be made with this request (a malformed connection string, a
    // port that is not one, another provider): thrown when one is opened with it.
    std::optional<ConnectRefused> refused;

    static ConnectRequest sqlServer(const QString& server, const QString& database,
                                    const QString& user, const QString& password,
                                    TrustSettings trust = {});
    static ConnectRequest windows(const QString& server, const QString& database,
                                  TrustSettings trust = {});
    // The OLE DB rules of the SQLOLEDB provider's connection string.
    static ConnectRequest fromOleDb(const QString& text, TrustSettings trust = {});

    bool windowsAuthentication() const { return authentication == Authentication::Windows; }
};

} // namespace serveraccess
