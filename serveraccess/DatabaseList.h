#pragma once

#include <QString>
#include <functional>
#include <vector>

namespace serveraccess {

class Connection;

// Lists every database of the server on the open connection in database-number
// order, handing each name to append as it is read. Errors are thrown; the
// names handed over before the error stay with the caller.
void listDatabases(Connection& connection, const std::function<void(const QString&)>& append);

// One row of the same listing with what it tells beyond the name.
struct ListedDatabase {
    QString name;
    int dbid = 0;
    // sysdatabases.status: 32 loading, 64 pre-recovery, 128 recovering, 256 not recovered,
    // 512 offline, 1024 read-only, 32768 emergency (Microsoft's sys.sysdatabases page).
    qint64 status = 0;
    bool online() const { return (status & (32 | 64 | 128 | 256 | 512 | 32768)) == 0; }
    bool readOnly() const { return (status & 1024) != 0; }
};

// The same statement, keeping the number and status besides the name.
std::vector<ListedDatabase> listDatabaseRows(Connection& connection);

} // namespace serveraccess
