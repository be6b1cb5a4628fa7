#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace serveraccess {

// Which kind of ODBC driver will carry the connection; their quoting rules differ.
enum class DriverFlavor { Microsoft, FreeTds };

struct OdbcDriver {
    QString name; // as registered with the driver manager
    DriverFlavor flavor;
    // Have a Microsoft driver check the server's certificate.
    bool checkCertificate = false;
    // FreeTDS: a section of the private freetds.conf that names the server and carries its
    // TLS settings (PrivateServerSection); it replaces the server and port.
    QString serverSection = {};
};

// Parses an OLE DB connection string ("k=v;k='v';k=\"v\"") into lower-cased
// keywords and their values. Throws DbError on a malformed string.
std::map<QString, QString> parseOleDbConnectionString(const QString& text);

// What the driver manager is handed to open a connection: a connection string for
// SQLDriverConnect, or, for a user name or password that FreeTDS cannot read from a
// connection string, a data source with every other setting plus the user name and
// password as arguments of their own to SQLConnect.
struct OdbcConnectRequest {
    QString connectionString;                            // empty when the data source is used
    std::vector<std::pair<QString, QString>> dataSource; // keyword, value; never a credential
    QString user;
    QString password;
};

// Pure: nothing here talks to the driver manager.

// A server name as SQL Server users type it: "host", "host,port", "host\instance",
// "host\instance,port". Blanks around the name and around each part are dropped, as SQL
// Server's own tools do. Throws ConnectRefused for a port that is not one.
struct ServerParts {
    QString host;
    QString instance; // empty when none was given
    QString port;     // empty when none was given
};
ServerParts splitServer(const QString& server);

// Translates an OLE DB connection string for the SQLOLEDB provider for the given
// driver. Blanks around the server name and its parts are dropped. Throws
// ConnectRefused when the provider is not SQLOLEDB, the port is not one, the password
// is longer than SQL Server accepts or a value cannot be carried by the driver unchanged.
OdbcConnectRequest toOdbcConnectRequest(const QString& oleDbString, const OdbcDriver& driver);

// The server an OLE DB connection string names, as its translation reads it.
std::optional<ServerParts> serverOfConnectionString(const QString& oleDbString);

// Picks the driver to use from the drivers the driver manager knows: a
// Microsoft driver for SQL Server when one is installed, FreeTDS otherwise.
OdbcDriver chooseDriver(const QStringList& installedDrivers);

} // namespace serveraccess
