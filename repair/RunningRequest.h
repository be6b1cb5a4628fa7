#pragma once

#include <QString>
#include <optional>

namespace serveraccess {
class Connection;
}

namespace repair {

// How far a session's running request has come, as the server's own view of running
// requests (sys.dm_exec_requests, SQL Server 2005 and later) says.
struct RequestProgress {
    double percent = 0;
    QString command; // the server's name of the phase, e.g. "DBCC TABLE CHECK"
    // The server's estimate of the time left, in milliseconds; 0 when it gives none.
    qint64 msLeft = 0;
    // The handle of the batch it runs (hex digits); empty when the server gives none.
    QString sqlHandle;
    // During the per-table checks: the table being checked ("[dbo].[T]"), its place among
    // the tables and their number (0: unknown). Filled by the reader, not by this query.
    QString table;
    int tableNumber = 0, tableCount = 0;
};

// Reads the request the session is running now; nothing when it runs none. Throws when
// the server has no such view (SQL Server 2000) or the query fails.
std::optional<RequestProgress> runningRequest(serveraccess::Connection& connection, int sessionId);

} // namespace repair
