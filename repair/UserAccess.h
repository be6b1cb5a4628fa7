#pragma once

#include <QString>
#include <optional>

namespace serveraccess {
class Connection;
}

namespace repair {

// The query that reads whether a database is in single-user mode, by server version:
// DATABASEPROPERTYEX's UserAccess from SQL Server 2005 (9.0) on, bit 4096 of
// sysdatabases.status before. An unknown version (0) counts as a current one.
QString userAccessQuery(const QString& database, int serverMajor);

// Whether the database is single-user now; nullopt when the server does not have it.
// The window's start-up check and the command line's restore both ask through this.
// Throws serveraccess::DbError when the query fails.
std::optional<bool> isSingleUser(serveraccess::Connection& connection, const QString& database,
                                 int serverMajor);

} // namespace repair
