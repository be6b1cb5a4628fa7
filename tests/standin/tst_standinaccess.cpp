// Who may use a database, as a real server decides it, through the FreeTDS driver: while one
// session holds a database in single-user mode (from inside it, or through a DBCC check of it
// that runs from master) every other session's switch, USE and check is refused; the session
// that switched from master holds nothing; RESTRICTED_USER in every place it shows; names
// compared as the server's collation says; databases that are not online.

#include "standin/StandIn.h"
#include "testsupport/OdbcSession.h"
#include "testsupport/RawTdsClient.h"

#include <QtTest>
#include <nlohmann/json.hpp>

#include <future>

using nlohmann::json;

namespace {

const char* const kPassword = "Access-pw-2";

json scenario(const std::string& version, const json& databases,
              const std::string& collation = "SQL_Latin1_General_CP1_CI_AS") {
    return json{{"server", {{"version", version}, {"collation", collation}}},
                {"logins", {{{"name", "sa"}, {"password", kPassword}}}},
                {"databases", databases}};
}

QString lastText(const testsupport::OdbcResult& r) {
    return r.diagnostics.isEmpty() ? QString() : r.diagnostics.last().text.section(']', -1);
}

QVector<int> natives(const testsupport::OdbcResult& r) {
    QVector<int> out;
    for (const auto& d : r.diagnostics)
        out << d.native;
    return out;
}

const QString kHeld = "Changes to the state or options of database 'Sales' cannot be made at this "
                      "time. The database is in single-user mode, and a user is currently "
                      "connected to it.";
const QString kOneUser = "Database 'Sales' is already open and can only have one user at a time.";

} // namespace

class TestStandInAccess : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandIn> server;

    void start(const json& s) {
        server = std::make_unique<standin::StandIn>(s.dump(), standin::Options{});
        server->start();
    }
    QString connection(const QString& database = {}) {
        return testsupport::OdbcSession::connectionString(server->tdsPort(), "sa", kPassword,
                                                          database);
    }
    // Waits until a session runs a DBCC phase, as sys.dm_exec_requests shows it.
    static bool checkRunning(testsupport::OdbcSession& watcher) {
        for (int i = 0; i < 1000; ++i) {
            const testsupport::OdbcResult r =
                watcher.exec("SELECT command FROM sys.dm_exec_requests WHERE session_id <> @@SPID");
            for (const QStringList& row : r.rows)
                if (row.value(0).startsWith("DBCC "))
                    return true;
            QTest::qWait(20);
        }
        return false;
    }

  private slots:
    void cleanup() { server.reset(); }

    // Another session holds Sales in single-user mode, from inside it or through a check of it
    // that runs from master: whatever the other session tries on Sales is refused, at once and
    // with the real server's errors, and the database stays as it is.
    void othersAreRefused_data() {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QVector<int>>("errors");
        QTest::addColumn<QString>("text");
        const QVector<int> alter{5064, 5069};
        const QVector<int> dboption{5064, 5069, 15627};
        for (const QString holder : {"inside", "checking from master"}) {
            auto row = [&](const char* name) -> QTestData& {
                return QTest::addRow("%s, %s", qPrintable(holder), name) << holder;
            };
            row("single user") << "ALTER DATABASE [Sales] SET SINGLE_USER" << alter << kHeld;
            row("single user no_wait")
                << "ALTER DATABASE [Sales] SET SINGLE_USER WITH NO_WAIT" << alter << kHeld;
            row("sp_dboption single user")
                << "sp_dboption 'Sales','single user','true'" << dboption << kHeld;
            row("multi user") << "ALTER DATABASE [Sales] SET MULTI_USER" << alter << kHeld;
            row("sp_dboption multi user")
                << "sp_dboption 'Sales','single user','false'" << dboption << kHeld;
            row("restricted user")
                << "ALTER DATABASE Sales SET RESTRICTED_USER WITH NO_WAIT" << alter << kHeld;
            row("dbo use only") << "sp_dboption 'Sales','dbo use only','true'" << dboption << kHeld;
            row("use") << "USE Sales" << QVector<int>{924} << kOneUser;
            row("check") << "DBCC CHECKDB('Sales')" << QVector<int>{924} << kOneUser;
            row("repair") << "DBCC CHECKDB(N'Sales', REPAIR_REBUILD)" << QVector<int>{924}
                          << kOneUser;
            row("catalogue") << "SELECT name FROM Sales.sys.tables" << QVector<int>{924}
                             << kOneUser;
        }
    }
    void othersAreRefused() {
        QFETCH(QString, holder);
        QFETCH(QString, sql);
        QFETCH(QVector<int>, errors);
        QFETCH(QString, text);
        start(scenario("10.50.6000.34", {{{"name", "Sales"},
                                          {"dbid", 5},
                                          {"access", "SINGLE_USER"},
                                          {"check_ms", 600000},
                                          {"tables", {"Orders"}}}}));
        testsupport::OdbcSession owner, other;
        QVERIFY(owner.connect(connection()).ok);
        QVERIFY(other.connect(connection()).ok);
        std::future<testsupport::OdbcResult> check;
        if (holder == "inside") {
            QVERIFY(owner.exec("USE Sales").ok);
        } else {
            QVERIFY(owner.exec("USE master").ok);
            check = std::async(std::launch::async, [&] {
                return owner.exec("DBCC CHECKDB('Sales') WITH NO_INFOMSGS");
            });
            QVERIFY(checkRunning(other));
        }
        const testsupport::OdbcResult r = other.exec(sql);
        QVERIFY2(!r.ok, qPrintable(r.texts()));
        QCOMPARE(natives(r), errors);
        QCOMPARE(r.diagnostics.first().text.section(']', -1), text);
        if (errors.size() > 1)
            QCOMPARE(r.diagnostics[1].text.section(']', -1),
                     QString("ALTER DATABASE statement failed."));
        QCOMPARE(server->userAccess("Sales"), std::optional<std::string>("SINGLE_USER"));
        if (check.valid()) {
            QVERIFY(owner.cancel());
            QVERIFY(check.get().diagnostics.value(0).state == "HY008");
        }
        // The holder carries on; once it has left, the other session gets in.
        QVERIFY(owner.exec("USE master").ok);
        QVERIFY(other.exec("USE Sales").ok);
    }

    // The refusals as tokens: 5064 and 5069 are errors of severity 16, 924 of severity 14,
    // and each statement's DONE says it failed.
    void refusalsCarryTheServersSeverities() {
        start(scenario("16.0", {{{"name", "Sales"}, {"dbid", 5}, {"access", "SINGLE_USER"}}}));
        testsupport::OdbcSession holder;
        QVERIFY(holder.connect(connection("Sales")).ok);
        testsupport::RawTdsClient c(server->tdsPort());
        QVERIFY(c.send(testsupport::RawTdsClient::prelogin()));
        QVERIFY(!c.readReply().isEmpty());
        QVERIFY(c.send(testsupport::RawTdsClient::login7("sa", kPassword, "master", false)));
        QVERIFY(!c.readReply().isEmpty());
        auto refused = [&](const QString& sql) {
            QStringList out;
            if (!c.send(testsupport::RawTdsClient::batch(sql)))
                return out;
            for (const testsupport::RawToken& t :
                 testsupport::RawTdsClient::tokens(c.readReply())) {
                if (t.type == 0xAA || t.type == 0xAB)
                    out << QString("%1/%2").arg(t.number).arg(t.severity);
                if (t.type == 0xFD)
                    out << QString("done %1").arg(t.status & 0x02 ? "failed" : "ok");
            }
            return out;
        };
        QCOMPARE(refused("ALTER DATABASE [Sales] SET SINGLE_USER WITH NO_WAIT"),
                 (QStringList{"5064/16", "5069/16", "done failed"}));
        QCOMPARE(refused("USE Sales"), (QStringList{"924/14", "done failed"}));
    }

    // The session that switched the database from master holds nothing between its
    // statements: another session may take the one place, and then the switcher's own check
    // and its way back to multi-user mode are refused as anyone's are.
    void theSwitcherInMasterHoldsNothing() {
        start(scenario("16.0", {{{"name", "Sales"}, {"dbid", 5}, {"tables", {"Orders"}}}}));
        testsupport::OdbcSession switcher, other;
        QVERIFY(switcher.connect(connection()).ok);
        QVERIFY(other.connect(connection()).ok);
        QVERIFY(switcher.exec("ALTER DATABASE [Sales] SET SINGLE_USER WITH NO_WAIT").ok);
        QVERIFY(other.exec("USE Sales").ok);
        testsupport::OdbcResult r = switcher.exec("DBCC CHECKDB(N'Sales', REPAIR_REBUILD)");
        QCOMPARE(natives(r), QVector<int>{924});
        r = switcher.exec("ALTER DATABASE [Sales] SET MULTI_USER");
        QCOMPARE(natives(r), (QVector<int>{5064, 5069}));
        QVERIFY(other.exec("USE master").ok);
        QVERIFY2(switcher.exec("DBCC CHECKDB(N'Sales', REPAIR_REBUILD)").ok, "free again");
        QVERIFY(switcher.exec("ALTER DATABASE [Sales] SET MULTI_USER").ok);
    }

    // RESTRICTED_USER waits only for those who may not stay: the scenario's ordinary users, not
    // a privileged one nor the stand-in's own logins, which are all sysadmins.
    void restrictedUserLetsThePrivilegedStay_data() {
        QTest::addColumn<QString>("inside");
        QTest::addColumn<QVector<int>>("errors");
        QTest::newRow("an ordinary user") << "user" << QVector<int>{5070, 5069};
        QTest::newRow("a privileged user") << "privileged" << QVector<int>{};
        QTest::newRow("a sysadmin's session") << "session" << QVector<int>{};
    }
    void restrictedUserLetsThePrivilegedStay() {
        QFETCH(QString, inside);
        QFETCH(QVector<int>, errors);
        json db = {{"name", "Sales"}, {"dbid", 5}};
        if (inside != "session")
            db["users"] = {{{"login", "clerk"}, {"privileged", inside == "privileged"}}};
        start(scenario("16.0", json::array({db})));
        testsupport::OdbcSession s, other;
        QVERIFY(s.connect(connection()).ok);
        if (inside == "session")
            QVERIFY(other.connect(connection("Sales")).ok);
        const testsupport::OdbcResult r =
            s.exec("ALTER DATABASE [Sales] SET RESTRICTED_USER WITH NO_WAIT");
        QCOMPARE(natives(r), errors);
        QCOMPARE(server->userAccess("Sales"),
                 std::optional<std::string>(errors.isEmpty() ? "RESTRICTED_USER" : "MULTI_USER"));
        if (inside == "session")
            QVERIFY(other.exec("SELECT 1").ok); // never disconnected
    }

    // A restricted database says so wherever a version tells the access mode; sp_dboption's
    // 'dbo use only' is the same mode, set and cleared.
    void restrictedUserShows_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("row");
        QTest::newRow("2000 status bits")
            << "8.00.2039"
            << "SELECT status FROM master.dbo.sysdatabases WHERE name = N'Owners'"
            << QStringList{"67584"}; // 65536 | 2048 "dbo use only"
        QTest::newRow("2000 property") << "8.00.2039"
                                       << "SELECT DATABASEPROPERTYEX(N'Owners', 'UserAccess')"
                                       << QStringList{"RESTRICTED_USER"};
        QTest::newRow("2008 R2 sys.databases")
            << "10.50.6000.34"
            << "SELECT user_access, user_access_desc FROM sys.databases WHERE name = N'Owners'"
            << QStringList{"2", "RESTRICTED_USER"};
        QTest::newRow("2008 R2 sp_dboption")
            << "10.50.6000.34"
            << "sp_dboption 'Owners','dbo use only'" << QStringList{"dbo use only", "ON"};
        QTest::newRow("2022 sys.databases")
            << "16.0.1000.6"
            << "SELECT user_access_desc, user_access FROM master.sys.databases WHERE "
               "database_id = 6"
            << QStringList{"RESTRICTED_USER", "2"};
    }
    void restrictedUserShows() {
        QFETCH(QString, version);
        QFETCH(QString, query);
        QFETCH(QStringList, row);
        start(scenario(version.toStdString(),
                       {{{"name", "Sales"}, {"dbid", 5}},
                        {{"name", "Owners"}, {"dbid", 6}, {"access", "RESTRICTED_USER"}}}));
        testsupport::OdbcSession s;
        QVERIFY(s.connect(connection()).ok);
        const testsupport::OdbcResult r = s.exec(query);
        QVERIFY2(r.ok, qPrintable(r.texts()));
        QCOMPARE(r.rows, QVector<QStringList>{row});
    }

    void dboUseOnlyIsRestrictedUser() {
        start(scenario("10.50.6000.34", {{{"name", "Sales"}, {"dbid", 5}}}));
        testsupport::OdbcSession s;
        QVERIFY(s.connect(connection()).ok);
        QVERIFY(s.exec("sp_dboption 'Sales','dbo use only','true'").ok);
        QCOMPARE(server->userAccess("Sales"), std::optional<std::string>("RESTRICTED_USER"));
        // Clearing 'single user' leaves the restricted mode alone; clearing the option ends it.
        QVERIFY(s.exec("sp_dboption 'Sales','single user','false'").ok);
        QCOMPARE(server->userAccess("Sales"), std::optional<std::string>("RESTRICTED_USER"));
        QVERIFY(s.exec("sp_dboption 'Sales','dbo use only','false'").ok);
        QCOMPARE(server->userAccess("Sales"), std::optional<std::string>("MULTI_USER"));
    }

    // Under a case-sensitive collation Sales and SALES are two databases, and every place that
    // takes a database name tells them apart; under a case-insensitive one a name in any case
    // finds the one database.
    void namesCompareAsTheCollationSays_data() {
        QTest::addColumn<QString>("collation");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QVector<QStringList>>("rows");
        QTest::addColumn<int>("error");
        using Rows = QVector<QStringList>;
        const QString cs = "Latin1_General_CS_AS";
        const QString bin = "Latin1_General_BIN2";
        QTest::newRow("use SALES") << cs << "USE SALES SELECT DB_NAME()" << Rows{{"SALES"}} << 0;
        QTest::newRow("use Sales") << cs << "USE [Sales] SELECT DB_NAME()" << Rows{{"Sales"}} << 0;
        QTest::newRow("use sales") << cs << "USE sales" << Rows{} << 911;
        QTest::newRow("use MASTER") << bin << "USE MASTER" << Rows{} << 911;
        QTest::newRow("db_id") << cs << "SELECT DB_ID(N'SALES'), DB_ID(N'sales')" << Rows{{"6", ""}}
                               << 0;
        QTest::newRow("sys.databases =")
            << cs << "SELECT name FROM sys.databases WHERE name = N'Sales'" << Rows{{"Sales"}} << 0;
        QTest::newRow("sys.databases IN")
            << bin << "SELECT database_id FROM sys.databases WHERE name IN (N'SALES', N'sales')"
            << Rows{{"6"}} << 0;
        QTest::newRow("sysdatabases")
            << cs << "SELECT dbid FROM master.dbo.sysdatabases WHERE name = 'sales'" << Rows{} << 0;
        QTest::newRow("three-part name")
            << cs << "SELECT name FROM SALES.sys.tables" << Rows{{"Upper"}} << 0;
        QTest::newRow("dbcc") << cs << "DBCC CHECKDB('sales') WITH NO_INFOMSGS" << Rows{} << 2520;
        QTest::newRow("case-insensitive") << "SQL_Latin1_General_CP1_CI_AS"
                                          << "USE sales SELECT DB_NAME()" << Rows{{"Sales"}} << 0;
    }
    void namesCompareAsTheCollationSays() {
        QFETCH(QString, collation);
        QFETCH(QString, sql);
        QFETCH(QVector<QStringList>, rows);
        QFETCH(int, error);
        json databases = {{{"name", "Sales"}, {"dbid", 5}, {"tables", {"Lower"}}}};
        if (collation.contains("_CS_") || collation.contains("BIN"))
            databases.push_back({{"name", "SALES"}, {"dbid", 6}, {"tables", {"Upper"}}});
        start(scenario("16.0", databases, collation.toStdString()));
        testsupport::OdbcSession s;
        QVERIFY(s.connect(connection()).ok);
        const testsupport::OdbcResult r = s.exec(sql);
        QVERIFY2(r.ok == (error == 0), qPrintable(r.texts()));
        if (error)
            QVERIFY2(r.hasNative(error), qPrintable(r.texts()));
        else
            QCOMPARE(r.rows, rows);
    }

    // The single-user switch of one of two databases that differ only in case leaves the other
    // as it is; sp_dboption and ALTER DATABASE alike.
    void switchingOneOfTwoNames_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("sql");
        QTest::newRow("alter") << "16.0"
                               << "ALTER DATABASE [SALES] SET SINGLE_USER WITH NO_WAIT";
        QTest::newRow("sp_dboption") << "10.50"
                                     << "sp_dboption N'SALES','single user','true'";
    }
    void switchingOneOfTwoNames() {
        QFETCH(QString, version);
        QFETCH(QString, sql);
        start(scenario(version.toStdString(),
                       {{{"name", "Sales"}, {"dbid", 5}}, {{"name", "SALES"}, {"dbid", 6}}},
                       "Latin1_General_CS_AS"));
        testsupport::OdbcSession s;
        QVERIFY(s.connect(connection()).ok);
        const testsupport::OdbcResult r = s.exec(sql);
        QVERIFY2(r.ok, qPrintable(r.texts()));
        QCOMPARE(server->userAccess("SALES"), std::optional<std::string>("SINGLE_USER"));
        QCOMPARE(server->userAccess("Sales"), std::optional<std::string>("MULTI_USER"));
    }

    void twoNamesInOneCaseInsensitiveServerAreOneTooMany() {
        QVERIFY_EXCEPTION_THROWN(
            standin::StandIn(scenario("16.0", {{{"name", "Sales"}}, {{"name", "SALES"}}}).dump(),
                             standin::Options{}),
            std::runtime_error);
    }

    // A database that is not online cannot be opened: USE, a check and a name in it are
    // refused with the error of its state; the catalogue still lists it with that state.
    void databasesThatAreNotOnline_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("offline") << "OFFLINE" << 942
                                 << "Database 'Gone' cannot be opened because it is offline.";
        QTest::newRow("restoring") << "RESTORING" << 927
                                   << "Database 'Gone' cannot be opened. It is in the middle of a "
                                      "restore.";
        QTest::newRow("recovering")
            << "RECOVERING" << 922
            << "Database 'Gone' is being recovered. Waiting until recovery is finished.";
        QTest::newRow("recovery pending")
            << "RECOVERY_PENDING" << 945
            << "Database 'Gone' cannot be opened due to inaccessible files or insufficient memory "
               "or disk space. See the SQL Server errorlog for details.";
        QTest::newRow("suspect") << "SUSPECT" << 926
                                 << "Database 'Gone' cannot be opened. It has been marked SUSPECT "
                                    "by recovery. See the SQL Server errorlog for more "
                                    "information.";
    }
    void databasesThatAreNotOnline() {
        QFETCH(QString, state);
        QFETCH(int, error);
        QFETCH(QString, text);
        start(scenario(
            "16.0",
            {{{"name", "Gone"}, {"dbid", 5}, {"state", state.toStdString()}, {"tables", {"T"}}}}));
        testsupport::OdbcSession s;
        QVERIFY(s.connect(connection()).ok);
        for (const char* sql : {"USE Gone", "DBCC CHECKDB(N'Gone')",
                                "DBCC DBINFO (N'Gone') WITH TABLERESULTS, NO_INFOMSGS",
                                "SELECT name FROM Gone.sys.tables"}) {
            const testsupport::OdbcResult r = s.exec(sql);
            QCOMPARE(natives(r), QVector<int>{error});
            QCOMPARE(lastText(r), text);
        }
        const testsupport::OdbcResult r =
            s.exec("SELECT state, state_desc FROM sys.databases WHERE name = N'Gone'");
        QCOMPARE(r.rows.value(0).value(1), state);
        QVERIFY(!testsupport::OdbcSession().connect(connection("Gone")).ok);
    }
};

QTEST_GUILESS_MAIN(TestStandInAccess)
#include "tst_standinaccess.moc"
