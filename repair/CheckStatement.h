#pragma once

#include <QString>

namespace repair {

// How DBCC CHECKDB is to check, beside its fixed NO_INFOMSGS and ALL_ERRORMSGS.
struct CheckOptions {
    bool physicalOnly = false;
    bool tablock = false;
    int maxdop = 0; // 0: the server's own setting
};

// DBCC CHECKDB takes MAXDOP from SQL Server 2014 SP2 (12.0.5000) and 2016 (13.0) on.
bool checkTakesMaxdop(int serverMajor, int serverBuild);

// DBCC CHECKDB(N'db') WITH NO_INFOMSGS, ALL_ERRORMSGS[, PHYSICAL_ONLY][, TABLOCK][, MAXDOP = n]:
// a check without repair that leaves the database's access mode alone. MAXDOP is left out
// where the server does not take it.
QString checkStatement(const QString& database, const CheckOptions& options, int serverMajor,
                       int serverBuild);

} // namespace repair
