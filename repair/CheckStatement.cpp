#include "repair/CheckStatement.h"

#include "repair/RepairStatements.h"

namespace repair {

bool checkTakesMaxdop(int serverMajor, int serverBuild) {
    return serverMajor > 12 || (serverMajor == 12 && serverBuild >= 5000);
}

QString checkStatement(const QString& database, const CheckOptions& options, int serverMajor,
                       int serverBuild) {
    QString sql = QStringLiteral("DBCC CHECKDB(%1) WITH NO_INFOMSGS, ALL_ERRORMSGS")
                      .arg(unicodeLiteral(database));
    if (options.physicalOnly)
        sql += QStringLiteral(", PHYSICAL_ONLY");
    if (options.tablock)
        sql += QStringLiteral(", TABLOCK");
    if (options.maxdop > 0 && checkTakesMaxdop(serverMajor, serverBuild))
        sql += QStringLiteral(", MAXDOP = %1").arg(options.maxdop);
    return sql;
}

} // namespace repair
