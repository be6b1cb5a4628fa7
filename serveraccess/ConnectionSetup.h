#pragma once

#include "serveraccess/ConnectRequest.h"
#include "serveraccess/KerberosCheck.h"
#include "serveraccess/OdbcConnectionString.h"

#include <QString>
#include <optional>

namespace serveraccess {

class Connection;

// Wraps a caller's value for an OLE DB connection string: as it is when it is
// plain, otherwise (";", a quote, "=" first, blanks around it) in double quotes
// with inner double quotes doubled.
QString quoteOleDbValue(const QString& value);

QString sqlAuthConnectionString(const QString& server, const QString& database, const QString& user,
                                const QString& password);
QString windowsAuthConnectionString(const QString& database, const QString& server);

// How long a login may take. It runs off the GUI thread and can be abandoned at once,
// but a server that accepts the connection and never answers must not keep the
// attempt (and the program's exit) waiting for ever.
inline constexpr int ConnectTimeoutSeconds = 15;

// Sets the request and the connect time limit on a closed connection and opens it; errors
// are thrown. A second connection with the settings of a first is opened this way.
void openWith(Connection& connection, const ConnectRequest& request);
void openWith(Connection& connection, const QString& connectionString);

// Closes the connection, sets the new request and the connect time limit, then opens it.
// Only the open is guarded: its error becomes false, with the driver's or the server's
// reason (or why the settings were refused before anything was sent) in failure; never the
// password or the connection string. When a Windows login failed before the server said
// anything, kerberos receives what this machine's Kerberos state says about it (the
// driver does not say why).
bool reopenConnection(Connection& connection, const ConnectRequest& request,
                      QString* failure = nullptr,
                      std::optional<KerberosFinding>* kerberos = nullptr);
// The same for an OLE DB connection string, with the default trust settings.
bool reopenConnection(Connection& connection, const QString& connectionString,
                      QString* failure = nullptr);

} // namespace serveraccess
