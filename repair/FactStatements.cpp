#include "repair/FactStatements.h"

#include "repair/RepairStatements.h"

namespace repair {

namespace {

bool before2005(const serveraccess::ServerVersion& v) {
    return v.major > 0 && v.major < 9;
}

QString literals(const QStringList& databases) {
    QStringList quoted;
    for (const QString& d : databases)
        quoted << unicodeLiteral(d);
    return quoted.join(QLatin1String(", "));
}

QString numbers(const QList<int>& ids) {
    QStringList out;
    for (int id : ids)
        out << QString::number(id);
    return out.join(QLatin1String(", "));
}

} // namespace

QString factsLockTimeoutStatement() {
    return QStringLiteral("SET LOCK_TIMEOUT %1").arg(FactsLockTimeoutMs);
}

QString defaultLockTimeoutStatement() {
    return QStringLiteral("SET LOCK_TIMEOUT -1");
}

QString serverClockQuery() {
    return QStringLiteral("SELECT GETDATE() AS local_now, GETUTCDATE() AS utc_now, "
                          "SERVERPROPERTY('Collation') AS collation");
}

bool hasLastGoodCheckProperty(const serveraccess::ServerVersion& v) {
    return v.major == 0 || v.major >= 15 || (v.major == 14 && v.build >= 3030) ||
           (v.major == 13 && v.build >= 5026);
}

bool bootPageHasLastGoodCheck(const serveraccess::ServerVersion& v) {
    return !before2005(v);
}

QString databaseStateQuery(const QStringList& databases, const serveraccess::ServerVersion& v) {
    if (before2005(v))
        // SQL Server 2000 has no sys.databases; DATABASEPROPERTYEX tells the same.
        return QStringLiteral(
                   "SELECT name, dbid, DATABASEPROPERTYEX(name, 'Status') AS state_desc, "
                   "DATABASEPROPERTYEX(name, 'UserAccess') AS user_access_desc, "
                   "DATABASEPROPERTYEX(name, 'Updateability') AS updateability, "
                   "CAST(DATABASEPROPERTYEX(name, 'IsInStandBy') AS int) AS is_in_standby, "
                   "DATABASEPROPERTYEX(name, 'Recovery') AS recovery_model_desc "
                   "FROM master.dbo.sysdatabases WHERE name IN (%1)")
            .arg(literals(databases));
    QString sql = QStringLiteral("SELECT name, database_id, state_desc, user_access_desc, "
                                 "is_read_only, is_in_standby, recovery_model_desc, "
                                 "is_auto_update_stats_async_on");
    if (hasLastGoodCheckProperty(v))
        sql += QStringLiteral(", CAST(DATABASEPROPERTYEX(name, 'LastGoodCheckDbTime') AS datetime) "
                              "AS last_good_check");
    return sql + QStringLiteral(" FROM sys.databases WHERE name IN (%1)").arg(literals(databases));
}

QString fileSizeQuery(const QList<int>& databaseIds, const serveraccess::ServerVersion& v) {
    if (before2005(v))
        return QStringLiteral("SELECT dbid, size FROM master.dbo.sysaltfiles WHERE dbid IN (%1)")
            .arg(numbers(databaseIds));
    return QStringLiteral(
               "SELECT database_id, size FROM sys.master_files WHERE database_id IN (%1)")
        .arg(numbers(databaseIds));
}

QString sessionsQuery(const QList<int>& databaseIds, const serveraccess::ServerVersion& v) {
    // sys.dm_exec_sessions names the session's database from SQL Server 2012 (11.0) on.
    if (v.major > 0 && v.major < 11)
        return QStringLiteral("SELECT spid, dbid FROM master.dbo.sysprocesses WHERE dbid IN (%1) "
                              "AND spid <> @@SPID")
            .arg(numbers(databaseIds));
    return QStringLiteral("SELECT session_id, database_id FROM sys.dm_exec_sessions WHERE "
                          "database_id IN (%1) AND session_id <> @@SPID")
        .arg(numbers(databaseIds));
}

QString backupHistoryQuery(const QStringList& databases) {
    return QStringLiteral("SELECT database_name, type, MAX(backup_finish_date) AS last_finished "
                          "FROM msdb.dbo.backupset WHERE database_name IN (%1) "
                          "AND type IN ('D', 'I', 'L') GROUP BY database_name, type")
        .arg(literals(databases));
}

QString bootPageQuery(const QString& database) {
    return QStringLiteral("DBCC DBINFO (%1) WITH TABLERESULTS, NO_INFOMSGS")
        .arg(unicodeLiteral(database));
}

} // namespace repair
