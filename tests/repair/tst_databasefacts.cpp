// The per-database facts read before a repair: the statements as literal text per server
// version, and the facts read through the real driver from a stand-in of each generation
// (2000, 2008 R2, 2022) equal to what its scenario set, with exactly the documented
// statements sent; what cannot be read stays unknown and the rest is still read.

#include "repair/DatabaseFacts.h"
#include "repair/FactStatements.h"
#include "serveraccess/Connection.h"
#include "serveraccess/ConnectionSetup.h"
#include "serveraccess/DbError.h"
#include "serveraccess/OdbcEnvironment.h"
#include "standin/StandIn.h"

#include <QtTest>
#include <nlohmann/json.hpp>

#include <ctime>

using nlohmann::json;
using repair::DatabaseFacts;

namespace {

const char* const kPassword = "Facts-pw-4";

serveraccess::ServerVersion version(int major, int minor, int build) {
    return {major, minor, build, {}};
}

const QStringList kNames = {"Sales", "O'Brien]单"};

json databases(bool old) {
    json sales = {{"name", "Sales"},
                  {"dbid", 5},
                  {"size_mb", 100},
                  {"users", 2},
                  {"last_good_check", "2026-12-14T23:00:00"},
                  {"backups",
                   {{{"type", "full"}, {"finished", "2026-12-01T02:00:00"}},
                    {{"type", "full"}, {"finished", "2026-12-10T02:00:00"}},
                    {{"type", "differential"}, {"finished", "2026-12-14T02:00:00"}},
                    {{"type", "log"}, {"finished", "2026-12-15T01:30:00"}}}}};
    if (!old)
        sales["auto_update_stats_async"] = true;
    return {sales,
            {{"name", "Quiet"},
             {"dbid", 6},
             {"access", "RESTRICTED_USER"},
             {"read_only", true},
             {"recovery_model", "SIMPLE"}},
            {{"name", "Standby"},
             {"dbid", 7},
             {"standby", true},
             {"recovery_model", "BULK_LOGGED"},
             {"backups", {{{"type", "log"}, {"finished", "2026-12-15T03:00:00"}}}}},
            {{"name", "Offline"}, {"dbid", 8}, {"state", "OFFLINE"}, {"access", "SINGLE_USER"}},
            {{"name", "Restoring"}, {"dbid", 9}, {"state", "RESTORING"}},
            {{"name", "O'Brien]单"}, {"dbid", 10}, {"last_good_check", "2026-12-13T12:00:00"}}};
}

std::string scenario(const std::string& v, const json& faults = json::array(),
                     const json& extra = json::array()) {
    json dbs = databases(v.rfind("8.", 0) == 0);
    for (const json& d : extra)
        dbs.push_back(d);
    return json{{"server", {{"version", v}}},
                {"logins", {{{"name", "sa"}, {"password", kPassword}}}},
                {"databases", dbs},
                {"faults", faults}}
        .dump();
}

// The server runs 8 hours ahead of UTC (a POSIX zone: no time zone files needed), so
// every time read must come back 8 hours earlier.
QDateTime utc(const char* serverLocal) {
    QDateTime t = QDateTime::fromString(QString::fromLatin1(serverLocal), Qt::ISODate);
    t.setTimeSpec(Qt::UTC);
    return t.addSecs(-8 * 3600);
}

QString shown(const repair::LastTime& t) {
    if (!t)
        return "unknown";
    return t->isValid() ? t->toString(Qt::ISODate) : "never";
}

template <typename T> QString shown(const std::optional<T>& v) {
    if (!v)
        return "unknown";
    if constexpr (std::is_same_v<T, bool>)
        return *v ? "yes" : "no";
    else if constexpr (std::is_same_v<T, repair::DatabaseState>)
        return repair::stateKeyword(*v);
    else if constexpr (std::is_same_v<T, repair::UserAccessMode>)
        return repair::userAccessKeyword(*v);
    else if constexpr (std::is_same_v<T, repair::RecoveryModel>)
        return repair::recoveryModelKeyword(*v);
    else
        return QString::number(*v);
}

// One line per database, every fact in a fixed order, so a difference shows whole.
QString line(const DatabaseFacts& f) {
    return QStringList{f.database,
                       shown(f.exists),
                       shown(f.state),
                       shown(f.userAccess),
                       "ro=" + shown(f.readOnly),
                       "standby=" + shown(f.standby),
                       shown(f.recoveryModel),
                       "mb=" + shown(f.sizeMB),
                       "full=" + shown(f.lastFullBackup),
                       "diff=" + shown(f.lastDiffBackup),
                       "log=" + shown(f.lastLogBackup),
                       "good=" + shown(f.lastGoodCheck),
                       "sessions=" + shown(f.otherSessions),
                       "async=" + shown(f.autoUpdateStatsAsync)}
        .join(' ');
}

} // namespace

class TestDatabaseFacts : public QObject {
    Q_OBJECT

    serveraccess::OdbcEnvironment odbc;
    std::unique_ptr<standin::StandIn> server;
    serveraccess::Connection connection;
    size_t logged = 0;

    void start(const std::string& s) {
        connection.close();
        server = std::make_unique<standin::StandIn>(s, standin::Options{});
        server->start();
        // SQL Server 2000 offers no encryption: its login is allowed to go unprotected here.
        serveraccess::TrustSettings trust;
        trust.unencrypted = serveraccess::TrustSettings::Unencrypted::Allowed;
        QVERIFY(serveraccess::reopenConnection(
            connection,
            serveraccess::ConnectRequest::sqlServer(
                QStringLiteral("127.0.0.1,%1").arg(server->tdsPort()), QStringLiteral("master"),
                QStringLiteral("sa"), QString::fromLatin1(kPassword), trust)));
        logged = server->logEntries().size();
    }
    QStringList sentSinceStart() const {
        QStringList sent;
        const auto entries = server->logEntries();
        for (size_t i = logged; i < entries.size(); ++i)
            if (entries[i].kind == standin::LogEntry::Kind::Batch)
                sent << QString::fromStdString(entries[i].sql);
        return sent;
    }

  private slots:
    void initTestCase() {
        qputenv("TZ", "SRV-8");
        tzset();
    }
    void cleanup() {
        connection.close();
        server.reset();
    }

    // The statements themselves, per version: names only as N'...' literals, ids as numbers.
    void statements_data() {
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("build");
        QTest::addColumn<QStringList>("expected");
        const QString in = "(N'Sales', N'O''Brien]单')";
        const QString backups =
            "SELECT database_name, type, MAX(backup_finish_date) AS last_finished FROM "
            "msdb.dbo.backupset WHERE database_name IN " +
            in + " AND type IN ('D', 'I', 'L') GROUP BY database_name, type";
        const QString modern = "SELECT name, database_id, state_desc, user_access_desc, "
                               "is_read_only, is_in_standby, recovery_model_desc, "
                               "is_auto_update_stats_async_on";
        const QString property =
            ", CAST(DATABASEPROPERTYEX(name, 'LastGoodCheckDbTime') AS datetime) AS "
            "last_good_check";
        const QString fromDatabases = " FROM sys.databases WHERE name IN " + in;
        const QString masterFiles =
            "SELECT database_id, size FROM sys.master_files WHERE database_id IN (5, 10)";
        const QString sysprocesses =
            "SELECT spid, dbid FROM master.dbo.sysprocesses WHERE dbid IN (5, 10) AND spid <> "
            "@@SPID";
        const QString sessions = "SELECT session_id, database_id FROM sys.dm_exec_sessions WHERE "
                                 "database_id IN (5, 10) AND session_id <> @@SPID";
        QTest::newRow("2000") << 8 << 2039
                              << QStringList{
                                     "SELECT name, dbid, DATABASEPROPERTYEX(name, 'Status') AS "
                                     "state_desc, DATABASEPROPERTYEX(name, 'UserAccess') AS "
                                     "user_access_desc, DATABASEPROPERTYEX(name, 'Updateability') "
                                     "AS updateability, CAST(DATABASEPROPERTYEX(name, "
                                     "'IsInStandBy') AS int) AS is_in_standby, "
                                     "DATABASEPROPERTYEX(name, 'Recovery') AS recovery_model_desc "
                                     "FROM master.dbo.sysdatabases WHERE name IN " +
                                         in,
                                     "SELECT dbid, size FROM master.dbo.sysaltfiles WHERE dbid IN "
                                     "(5, 10)",
                                     sysprocesses, backups};
        QTest::newRow("2005") << 9 << 5000
                              << QStringList{modern + fromDatabases, masterFiles, sysprocesses,
                                             backups};
        QTest::newRow("2008 R2") << 10 << 6000
                                 << QStringList{modern + fromDatabases, masterFiles, sysprocesses,
                                                backups};
        QTest::newRow("2012") << 11 << 7001
                              << QStringList{modern + fromDatabases, masterFiles, sessions,
                                             backups};
        QTest::newRow("2016 SP1") << 13 << 4001
                                  << QStringList{modern + fromDatabases, masterFiles, sessions,
                                                 backups};
        QTest::newRow("2016 SP2") << 13 << 5026
                                  << QStringList{modern + property + fromDatabases, masterFiles,
                                                 sessions, backups};
        QTest::newRow("2017 CU8") << 14 << 3029
                                  << QStringList{modern + fromDatabases, masterFiles, sessions,
                                                 backups};
        QTest::newRow("2017 CU9") << 14 << 3030
                                  << QStringList{modern + property + fromDatabases, masterFiles,
                                                 sessions, backups};
        QTest::newRow("2022") << 16 << 1000
                              << QStringList{modern + property + fromDatabases, masterFiles,
                                             sessions, backups};
    }
    void statements() {
        QFETCH(int, major);
        QFETCH(int, build);
        QFETCH(QStringList, expected);
        const serveraccess::ServerVersion v = version(major, 0, build);
        QCOMPARE(
            QStringList({repair::databaseStateQuery(kNames, v), repair::fileSizeQuery({5, 10}, v),
                         repair::sessionsQuery({5, 10}, v), repair::backupHistoryQuery(kNames)}),
            expected);
    }

    void fixedStatements() {
        QCOMPARE(repair::factsLockTimeoutStatement(), QString("SET LOCK_TIMEOUT 5000"));
        QCOMPARE(repair::defaultLockTimeoutStatement(), QString("SET LOCK_TIMEOUT -1"));
        QCOMPARE(repair::serverClockQuery(),
                 QString("SELECT GETDATE() AS local_now, GETUTCDATE() AS utc_now, "
                         "SERVERPROPERTY('Collation') AS collation"));
        QCOMPARE(repair::bootPageQuery("O'Brien]单"),
                 QString("DBCC DBINFO (N'O''Brien]单') WITH TABLERESULTS, NO_INFOMSGS"));
    }

    // Read through the driver from each generation: every fact as the scenario set it (times
    // in UTC), unknown where the version cannot tell, and only the documented statements.
    void readsWhatTheServerHas_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("statements");
        const QString all = "(N'Sales', N'Quiet', N'Standby', N'Offline', N'Restoring', "
                            "N'O''Brien]单', N'Nosuch')";
        const QString ids = "(5, 6, 7, 8, 9, 10)";
        const QString found = "(N'Sales', N'Quiet', N'Standby', N'Offline', N'Restoring', "
                              "N'O''Brien]单')";
        const QString backups =
            "SELECT database_name, type, MAX(backup_finish_date) AS last_finished FROM "
            "msdb.dbo.backupset WHERE database_name IN " +
            found + " AND type IN ('D', 'I', 'L') GROUP BY database_name, type";
        const QString start = "SET LOCK_TIMEOUT 5000";
        const QString clock = "SELECT GETDATE() AS local_now, GETUTCDATE() AS utc_now, "
                              "SERVERPROPERTY('Collation') AS collation";
        const QString modern = "SELECT name, database_id, state_desc, user_access_desc, "
                               "is_read_only, is_in_standby, recovery_model_desc, "
                               "is_auto_update_stats_async_on";
        const QString full = "full=" + utc("2026-12-10T02:00:00").toString(Qt::ISODate);
        const QString diff = "diff=" + utc("2026-12-14T02:00:00").toString(Qt::ISODate);
        const QString log = "log=" + utc("2026-12-15T01:30:00").toString(Qt::ISODate);
        const QString standbyLog = "log=" + utc("2026-12-15T03:00:00").toString(Qt::ISODate);
        const QString salesGood = "good=" + utc("2026-12-14T23:00:00").toString(Qt::ISODate);
        const QString obrienGood = "good=" + utc("2026-12-13T12:00:00").toString(Qt::ISODate);
        auto lines = [&](const QString& sales, const QString& quiet, const QString& standby,
                         const QString& offline, const QString& restoring, const QString& obrien) {
            return QStringList{
                "Sales yes ONLINE MULTI_USER ro=no standby=no FULL mb=100 " + full + " " + diff +
                    " " + log + " " + sales,
                "Quiet yes ONLINE RESTRICTED_USER ro=yes standby=no SIMPLE mb=16 full=never "
                "diff=never log=never " +
                    quiet,
                "Standby yes ONLINE MULTI_USER ro=yes standby=yes BULK_LOGGED mb=16 full=never "
                "diff=never " +
                    standbyLog + " " + standby,
                "Offline yes OFFLINE SINGLE_USER ro=no standby=no FULL mb=16 full=never "
                "diff=never log=never " +
                    offline,
                "Restoring yes RESTORING MULTI_USER ro=no standby=no FULL mb=16 full=never "
                "diff=never log=never " +
                    restoring,
                "O'Brien]单 yes ONLINE MULTI_USER ro=no standby=no FULL mb=16 full=never "
                "diff=never log=never " +
                    obrien,
                "Nosuch no unknown unknown ro=unknown standby=unknown unknown mb=unknown "
                "full=unknown diff=unknown log=unknown good=unknown sessions=unknown "
                "async=unknown"};
        };
        QTest::newRow("2000")
            << "8.00.2039"
            << lines("good=unknown sessions=2 async=no", "good=unknown sessions=0 async=no",
                     "good=unknown sessions=0 async=no", "good=unknown sessions=0 async=no",
                     "good=unknown sessions=0 async=no", "good=unknown sessions=0 async=no")
            << QStringList{start,
                           clock,
                           "SELECT name, dbid, DATABASEPROPERTYEX(name, 'Status') AS state_desc, "
                           "DATABASEPROPERTYEX(name, 'UserAccess') AS user_access_desc, "
                           "DATABASEPROPERTYEX(name, 'Updateability') AS updateability, "
                           "CAST(DATABASEPROPERTYEX(name, 'IsInStandBy') AS int) AS "
                           "is_in_standby, DATABASEPROPERTYEX(name, 'Recovery') AS "
                           "recovery_model_desc FROM master.dbo.sysdatabases WHERE name IN " +
                               all,
                           "SELECT dbid, size FROM master.dbo.sysaltfiles WHERE dbid IN " + ids,
                           "SELECT spid, dbid FROM master.dbo.sysprocesses WHERE dbid IN " + ids +
                               " AND spid <> @@SPID",
                           backups,
                           "SET LOCK_TIMEOUT -1"};
        QTest::newRow("2008 R2")
            << "10.50.6000.34"
            << lines(salesGood + " sessions=2 async=yes", "good=never sessions=0 async=no",
                     "good=never sessions=0 async=no", "good=unknown sessions=0 async=no",
                     "good=unknown sessions=0 async=no", obrienGood + " sessions=0 async=no")
            << QStringList{start,
                           clock,
                           modern + " FROM sys.databases WHERE name IN " + all,
                           "SELECT database_id, size FROM sys.master_files WHERE database_id IN " +
                               ids,
                           "SELECT spid, dbid FROM master.dbo.sysprocesses WHERE dbid IN " + ids +
                               " AND spid <> @@SPID",
                           backups,
                           "DBCC DBINFO (N'Sales') WITH TABLERESULTS, NO_INFOMSGS",
                           "DBCC DBINFO (N'Quiet') WITH TABLERESULTS, NO_INFOMSGS",
                           "DBCC DBINFO (N'Standby') WITH TABLERESULTS, NO_INFOMSGS",
                           "DBCC DBINFO (N'O''Brien]单') WITH TABLERESULTS, NO_INFOMSGS",
                           "SET LOCK_TIMEOUT -1"};
        QTest::newRow("2022")
            << "16.0.1000.6"
            << lines(salesGood + " sessions=2 async=yes", "good=never sessions=0 async=no",
                     "good=never sessions=0 async=no", "good=unknown sessions=0 async=no",
                     "good=unknown sessions=0 async=no", obrienGood + " sessions=0 async=no")
            << QStringList{start,
                           clock,
                           modern +
                               ", CAST(DATABASEPROPERTYEX(name, 'LastGoodCheckDbTime') AS "
                               "datetime) AS last_good_check FROM sys.databases WHERE name IN " +
                               all,
                           "SELECT database_id, size FROM sys.master_files WHERE database_id IN " +
                               ids,
                           "SELECT session_id, database_id FROM sys.dm_exec_sessions WHERE "
                           "database_id IN " +
                               ids + " AND session_id <> @@SPID",
                           backups,
                           "SET LOCK_TIMEOUT -1"};
    }
    void readsWhatTheServerHas() {
        QFETCH(QString, version);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, statements);
        start(scenario(version.toStdString()));
        const std::vector<DatabaseFacts> facts =
            repair::readDatabaseFacts(connection, {"Sales", "Quiet", "Standby", "Offline",
                                                   "Restoring", "O'Brien]单", "Nosuch"});
        QStringList got;
        for (const DatabaseFacts& f : facts)
            got << line(f);
        QCOMPARE(got, expected);
        QCOMPARE(sentSinceStart(), statements);
    }

    // A fact that cannot be read is unknown, and the read goes on with the others: a lock
    // wait that times out, a permission the login lacks, msdb unavailable.
    void whatCannotBeReadIsUnknown_data() {
        QTest::addColumn<QString>("faults");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("expected");
        const QString known = "Sales yes ONLINE MULTI_USER ro=no standby=no FULL ";
        QTest::newRow("lock timeout on the backup history")
            << R"([{"match": "msdb.dbo.backupset", "error": {"number": 1222, "severity": 16, "state": 51, "text": "Lock request time out period exceeded."}}])"
            << "[]"
            << known + "mb=100 full=unknown diff=unknown log=unknown good=2026-12-14T15:00:00Z "
                       "sessions=2 async=yes";
        QTest::newRow("msdb offline")
            << "[]"
            << R"([{"name": "msdb", "dbid": 4, "state": "OFFLINE"}])"
            << known + "mb=100 full=unknown diff=unknown log=unknown good=2026-12-14T15:00:00Z "
                       "sessions=2 async=yes";
        QTest::newRow("no permission on the files")
            << R"([{"match": "sys.master_files", "error": {"number": 229, "severity": 14, "state": 5, "text": "The SELECT permission was denied on the object 'master_files', database 'mssqlsystemresource', schema 'sys'."}}])"
            << "[]"
            << known + "mb=unknown full=2026-12-09T18:00:00Z diff=2026-12-13T18:00:00Z "
                       "log=2026-12-14T17:30:00Z good=2026-12-14T15:00:00Z sessions=2 async=yes";
        QTest::newRow("no boot page")
            << R"([{"match": "DBCC DBINFO", "error": {"number": 8964, "severity": 16, "state": 1, "text": "Boot page unreadable."}}])"
            << "[]"
            << known + "mb=100 full=2026-12-09T18:00:00Z diff=2026-12-13T18:00:00Z "
                       "log=2026-12-14T17:30:00Z good=unknown sessions=2 async=yes";
    }
    void whatCannotBeReadIsUnknown() {
        QFETCH(QString, faults);
        QFETCH(QString, extra);
        QFETCH(QString, expected);
        // 2008 R2 for the boot page; 2022 otherwise.
        const bool bootPage = faults.contains("DBINFO");
        start(scenario(bootPage ? "10.50.6000.34" : "16.0.1000.6",
                       json::parse(faults.toStdString()), json::parse(extra.toStdString())));
        const DatabaseFacts f = repair::readDatabaseFacts(connection, QStringLiteral("Sales"));
        QCOMPARE(line(f), expected);
        QCOMPARE(sentSinceStart().last(), QString("SET LOCK_TIMEOUT -1"));
    }

    // A lost link is no unknown fact: the read ends with the error.
    void aLostLinkEndsTheRead() {
        start(scenario("16.0.1000.6",
                       json::parse(R"([{"match": "sys.master_files", "action": "drop"}])")));
        try {
            repair::readDatabaseFacts(connection, QStringLiteral("Sales"));
            QFAIL("the read went on without its link");
        } catch (const serveraccess::DbError& e) {
            QVERIFY(e.linkLost());
        }
    }

    // A clean CHECKDB is the new last known good check, read back at once; on a
    // case-sensitive server each of two names is read as itself.
    void aCleanCheckIsTheLastGoodOne() {
        start(scenario("16.0.1000.6"));
        connection.execute("DBCC CHECKDB(N'Quiet') WITH NO_INFOMSGS"); // read-only: not recorded
        connection.execute("DBCC CHECKDB(N'O''Brien]单') WITH NO_INFOMSGS");
        const QDateTime after = QDateTime::currentDateTimeUtc();
        const std::vector<DatabaseFacts> facts =
            repair::readDatabaseFacts(connection, {"Quiet", "O'Brien]单"});
        QCOMPARE(shown(facts[0].lastGoodCheck), QString("never"));
        QVERIFY(facts[1].lastGoodCheck && facts[1].lastGoodCheck->isValid());
        QVERIFY(qAbs(facts[1].lastGoodCheck->secsTo(after)) < 3600);
    }

    void namesAsTheServerComparesThem() {
        json s =
            json::parse(scenario("16.0.1000.6", json::array(),
                                 json::parse(R"([{"name": "SALES", "dbid": 11, "size_mb": 7}])")));
        s["server"]["collation"] = "Latin1_General_CS_AS";
        start(s.dump());
        const std::vector<DatabaseFacts> facts =
            repair::readDatabaseFacts(connection, {"SALES", "Sales", "sales"});
        QCOMPARE(shown(facts[0].sizeMB), QString("7"));
        QCOMPARE(shown(facts[1].sizeMB), QString("100"));
        QCOMPARE(shown(facts[0].lastFullBackup), QString("never"));
        QCOMPARE(facts[2].exists, std::optional<bool>(false));
        // A case-insensitive server finds the one database under any case.
        start(scenario("16.0.1000.6"));
        const DatabaseFacts f = repair::readDatabaseFacts(connection, QStringLiteral("SALES"));
        QCOMPARE(f.serverName, QString("Sales"));
        QCOMPARE(shown(f.sizeMB), QString("100"));
    }
};

QTEST_GUILESS_MAIN(TestDatabaseFacts)
#include "tst_databasefacts.moc"
