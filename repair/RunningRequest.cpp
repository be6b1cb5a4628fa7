#include "repair/RunningRequest.h"

#include "serveraccess/Connection.h"
#include "serveraccess/Query.h"

#include <algorithm>
#include <stdexcept>

namespace repair {

std::optional<RequestProgress> runningRequest(serveraccess::Connection& connection, int sessionId) {
    const auto version = connection.serverVersion();
    if (version && version->major < 9)
        throw std::runtime_error("SQL Server 2000 has no view of running requests");
    serveraccess::Query q;
    q.setConnection(&connection);
    q.setSql(QStringLiteral("SELECT command, percent_complete, estimated_completion_time, "
                            "sql_handle FROM sys.dm_exec_requests WHERE session_id = %1")
                 .arg(sessionId));
    q.open();
    if (q.rowCount() == 0)
        return std::nullopt;
    RequestProgress p;
    p.percent = q.fieldAsText(QStringLiteral("percent_complete")).toDouble();
    p.command = q.fieldAsText(QStringLiteral("command")).trimmed();
    p.msLeft = std::max<qint64>(
        0, q.fieldAsText(QStringLiteral("estimated_completion_time")).toLongLong());
    p.sqlHandle = q.fieldAsText(QStringLiteral("sql_handle")).trimmed();
    return p;
}

} // namespace repair
