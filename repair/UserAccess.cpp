#include "repair/UserAccess.h"

#include "repair/RepairStatements.h"
#include "serveraccess/Query.h"

namespace repair {

namespace {

constexpr int SingleUserStatusBit = 4096; // sysdatabases.status on SQL Server 2000

} // namespace

QString userAccessQuery(const QString& database, int serverMajor) {
    if (serverMajor > 0 && serverMajor < 9)
        return QStringLiteral("SELECT status FROM master.dbo.sysdatabases WHERE name = %1")
            .arg(unicodeLiteral(database));
    return QStringLiteral("SELECT DATABASEPROPERTYEX(%1, 'UserAccess') AS UserAccess")
        .arg(unicodeLiteral(database));
}

std::optional<bool> isSingleUser(serveraccess::Connection& connection, const QString& database,
                                 int serverMajor) {
    serveraccess::Query query;
    query.setConnection(&connection);
    query.setSql(userAccessQuery(database, serverMajor));
    query.open();
    if (query.rowCount() == 0)
        return std::nullopt;
    if (serverMajor > 0 && serverMajor < 9) {
        bool ok = false;
        const int status = query.fieldAsText(QStringLiteral("status")).trimmed().toInt(&ok);
        if (!ok)
            return std::nullopt;
        return (status & SingleUserStatusBit) != 0;
    }
    const QString access = query.fieldAsText(QStringLiteral("UserAccess")).trimmed();
    if (access.isEmpty())
        return std::nullopt; // NULL: no such database
    return access.compare(QStringLiteral("SINGLE_USER"), Qt::CaseInsensitive) == 0;
}

} // namespace repair
