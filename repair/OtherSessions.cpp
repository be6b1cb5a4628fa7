#include "repair/OtherSessions.h"

#include "repair/RepairStatements.h"
#include "serveraccess/Query.h"

namespace repair {

std::vector<OtherSession> sessionsInDatabase(serveraccess::Connection& connection,
                                             const QString& database) {
    serveraccess::Query query;
    query.setConnection(&connection);
    query.setSql(QStringLiteral("SELECT spid, loginame, hostname, program_name, login_time FROM "
                                "master.dbo.sysprocesses WHERE dbid = DB_ID(%1)")
                     .arg(unicodeLiteral(database)));
    query.open();
    std::vector<OtherSession> sessions;
    for (int i = 0; i < query.rowCount(); ++i) {
        // The columns are nchar: padded with blanks.
        OtherSession s;
        s.id = query.fieldAsText(QStringLiteral("spid")).trimmed().toInt();
        s.login = query.fieldAsText(QStringLiteral("loginame")).trimmed();
        s.host = query.fieldAsText(QStringLiteral("hostname")).trimmed();
        s.program = query.fieldAsText(QStringLiteral("program_name")).trimmed();
        s.since = query.fieldAsText(QStringLiteral("login_time")).trimmed();
        sessions.push_back(s);
        query.next();
    }
    return sessions;
}

} // namespace repair
