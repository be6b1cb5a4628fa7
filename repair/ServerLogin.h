#pragma once

#include <QString>

namespace serveraccess {
class Connection;
}

namespace repair {

// The login the server knows the connection by (for Windows authentication the account
// Kerberos proved, e.g. "CONTOSO\alice"), not what this machine calls its user.
inline const QString ServerLoginQuery = QStringLiteral("SELECT SUSER_SNAME() AS LoginName");

// Throws serveraccess::DbError when the query fails; empty when the server gives NULL.
QString serverLogin(serveraccess::Connection& connection);

} // namespace repair
