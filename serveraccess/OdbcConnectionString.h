#pragma once

#include "serveraccess/ConnectRequest.h"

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

// Translates a connect request for the given driver. Throws ConnectRefused when the
// request was refused when it was read, the password is longer than SQL Server accepts or
// a value cannot be carried by the driver unchanged.
OdbcConnectRequest toOdbcConnectRequest(const ConnectRequest& request, const OdbcDriver& driver);
// The same for an OLE DB connection string for the SQLOLEDB provider.
OdbcConnectRequest toOdbcConnectRequest(const QString& oleDbString, const OdbcDriver& driver);

// Picks the driver to use from the drivers the driver manager knows: a
// Microsoft driver for SQL Server when one is installed, FreeTDS otherwise.
OdbcDriver chooseDriver(const QStringList& installedDrivers);

} // namespace serveraccess
