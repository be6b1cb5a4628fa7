#pragma once

#include <QString>
#include <QStringList>

// The statements a repair run sends, written out in full as a server receives them, one
// table per server generation: tests compare the wire with these, never with the code's
// own statement builders (a test that restates the code cannot catch a fault in it).
namespace testsupport {

// SQL Server 2000 to 2008 R2 (major versions up to 10) have sp_dboption for the
// single-user switch; 2012 and later only ALTER DATABASE.
inline QStringList expectedRepair(const QString& database, int serverMajor) {
    struct Row {
        const char* database;
        bool dboption;
        const char* statements[6];
    };
    static const Row rows[] = {
        {"Sales",
         true,
         {"USE MASTER", "sp_dboption 'Sales','single user','true'",
          "DBCC CHECKDB('Sales', REPAIR_REBUILD)", "Use [Sales]",
          "exec sp_msforeachtable 'DBCC CHECKTABLE(N''?'',REPAIR_REBUILD)'",
          "sp_dboption 'Sales','single user','false'"}},
        {"Sales",
         false,
         {"USE MASTER", "ALTER DATABASE [Sales] SET SINGLE_USER WITH NO_WAIT",
          "DBCC CHECKDB('Sales', REPAIR_REBUILD)", "Use [Sales]",
          "exec sp_msforeachtable 'DBCC CHECKTABLE(N''?'',REPAIR_REBUILD)'",
          "ALTER DATABASE [Sales] SET MULTI_USER"}},
        {"Ledger",
         true,
         {"USE MASTER", "sp_dboption 'Ledger','single user','true'",
          "DBCC CHECKDB('Ledger', REPAIR_REBUILD)", "Use [Ledger]",
          "exec sp_msforeachtable 'DBCC CHECKTABLE(N''?'',REPAIR_REBUILD)'",
          "sp_dboption 'Ledger','single user','false'"}},
        {"Ledger",
         false,
         {"USE MASTER", "ALTER DATABASE [Ledger] SET SINGLE_USER WITH NO_WAIT",
          "DBCC CHECKDB('Ledger', REPAIR_REBUILD)", "Use [Ledger]",
          "exec sp_msforeachtable 'DBCC CHECKTABLE(N''?'',REPAIR_REBUILD)'",
          "ALTER DATABASE [Ledger] SET MULTI_USER"}},
        {"Archive",
         true,
         {"USE MASTER", "sp_dboption 'Archive','single user','true'",
          "DBCC CHECKDB('Archive', REPAIR_REBUILD)", "Use [Archive]",
          "exec sp_msforeachtable 'DBCC CHECKTABLE(N''?'',REPAIR_REBUILD)'",
          "sp_dboption 'Archive','single user','false'"}},
        {"Archive",
         false,
         {"USE MASTER", "ALTER DATABASE [Archive] SET SINGLE_USER WITH NO_WAIT",
          "DBCC CHECKDB('Archive', REPAIR_REBUILD)", "Use [Archive]",
          "exec sp_msforeachtable 'DBCC CHECKTABLE(N''?'',REPAIR_REBUILD)'",
          "ALTER DATABASE [Archive] SET MULTI_USER"}},
        {"Busy",
         true,
         {"USE MASTER", "sp_dboption 'Busy','single user','true'",
          "DBCC CHECKDB('Busy', REPAIR_REBUILD)", "Use [Busy]",
          "exec sp_msforeachtable 'DBCC CHECKTABLE(N''?'',REPAIR_REBUILD)'",
          "sp_dboption 'Busy','single user','false'"}},
        {"Busy",
         false,
         {"USE MASTER", "ALTER DATABASE [Busy] SET SINGLE_USER WITH NO_WAIT",
          "DBCC CHECKDB('Busy', REPAIR_REBUILD)", "Use [Busy]",
          "exec sp_msforeachtable 'DBCC CHECKTABLE(N''?'',REPAIR_REBUILD)'",
          "ALTER DATABASE [Busy] SET MULTI_USER"}},
        // A name outside ASCII goes into literals as N'...'.
        {"销售数据",
         true,
         {"USE MASTER", "sp_dboption N'销售数据','single user','true'",
          "DBCC CHECKDB(N'销售数据', REPAIR_REBUILD)", "Use [销售数据]",
          "exec sp_msforeachtable 'DBCC CHECKTABLE(N''?'',REPAIR_REBUILD)'",
          "sp_dboption N'销售数据','single user','false'"}},
        {"销售数据",
         false,
         {"USE MASTER", "ALTER DATABASE [销售数据] SET SINGLE_USER WITH NO_WAIT",
          "DBCC CHECKDB(N'销售数据', REPAIR_REBUILD)", "Use [销售数据]",
          "exec sp_msforeachtable 'DBCC CHECKTABLE(N''?'',REPAIR_REBUILD)'",
          "ALTER DATABASE [销售数据] SET MULTI_USER"}},
    };
    const bool dboption = serverMajor > 0 && serverMajor <= 10;
    for (const Row& row : rows) {
        if (database == QString::fromUtf8(row.database) && row.dboption == dboption) {
            QStringList out;
            for (const char* s : row.statements)
                out << QString::fromUtf8(s);
            return out;
        }
    }
    qFatal("no expected statements written out for this database");
    return {};
}

// What the progress reader sends over a connection of its own: the list of tables before
// the single-user switch, the running request and its batch's text during the checks. Set
// aside where a test compares the statements of every connection with a run's.
// What the second connection reads before the single-user switch: the database's facts
// (state, access, size, backups, last good check, sessions), under a short lock limit.
inline bool isFactsRead(const QString& sql) {
    for (const char* start :
         {"SET LOCK_TIMEOUT -1", "SELECT GETDATE() AS local_now",
          "SELECT name, dbid, DATABASEPROPERTYEX(", "SELECT name, database_id, state_desc",
          "SELECT dbid, size FROM master.dbo.sysaltfiles",
          "SELECT database_id, size FROM sys.master_files",
          "SELECT spid, dbid FROM master.dbo.sysprocesses",
          "SELECT session_id, database_id FROM sys.dm_exec_sessions",
          "SELECT database_name, type, MAX(backup_finish_date)", "DBCC DBINFO ("})
        if (sql.startsWith(QLatin1String(start)))
            return true;
    return false;
}
inline bool isProgressRead(const QString& sql) {
    return sql == u"SET LOCK_TIMEOUT 5000" || isFactsRead(sql) ||
           (sql.startsWith(u"SELECT schema_id, name FROM [") &&
            (sql.contains(u"].sys.tables") || sql.contains(u"].sys.schemas"))) ||
           sql.contains(u"FROM sys.dm_exec_requests") ||
           sql.startsWith(u"SELECT text FROM sys.dm_exec_sql_text(0x");
}
inline QStringList withoutProgressReads(QStringList sent) {
    sent.removeIf(isProgressRead);
    return sent;
}

} // namespace testsupport
