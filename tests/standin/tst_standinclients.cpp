// The stand-in as real clients see it: FreeTDS's tsql, unixODBC's isql and the FreeTDS ODBC
// driver through the wide API, plus a raw TDS client for what those cannot send.

#include "standin/StandIn.h"
#include "testsupport/ExternalTool.h"
#include "testsupport/OdbcSession.h"
#include "testsupport/RawTdsClient.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

const char* const kPassword = "Test-pw;1";

const std::string kScenario = R"({
  "server": {"host": "TESTHOST", "instance": "MSSQLSERVER", "version": "10.50.6000.34"},
  "logins": [{"name": "sa", "password": "Test-pw;1"}],
  "databases": [
    {"name": "Sales", "dbid": 5, "tables": ["Orders", "Customers"]},
    {"name": "Ledger", "dbid": 6, "tables": [{"name": "Entries", "damage": "repairable"}, "Accounts"]},
    {"name": "销售数据", "dbid": 7, "tables": ["订单"]},
    {"name": "O\u0027Brien]Data", "dbid": 8, "tables": ["Invoices"]},
    {"name": "Busy", "dbid": 9, "users": 1, "tables": ["Events"]},
    {"name": "Archive", "dbid": 10, "tables": [{"name": "History", "damage": "unrepairable"}]},
    {"name": "Solo", "dbid": 11, "access": "SINGLE_USER", "users": 1}
  ]
})";

QString literal(const QString& db) {
    return "'" + QString(db).replace("'", "''") + "'";
}
QString bracketed(const QString& db) {
    return "[" + QString(db).replace("]", "]]") + "]";
}

// The six repair statements of a 2008 R2 server, with every literal without N.
QStringList repairStatements(const QString& db) {
    return {"USE MASTER",
            "sp_dboption " + literal(db) + ",'single user','true'",
            "DBCC CHECKDB(" + literal(db) + ", REPAIR_REBUILD)",
            "Use " + bracketed(db),
            "exec sp_msforeachtable 'DBCC CHECKTABLE(''?'',REPAIR_REBUILD)'",
            "sp_dboption " + literal(db) + ",'single user','false'"};
}

std::string withFaults(const std::string& faults) {
    auto j = nlohmann::json::parse(kScenario);
    j["faults"] = nlohmann::json::parse(faults);
    return j.dump();
}

// The client's whole output goes with every failed check on it.
#define QVERIFY_OUT(condition, output)                                                             \
    QVERIFY2(condition, qPrintable(QStringLiteral("client output:\n") + (output)))

} // namespace

class TestStandInClients : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandIn> server;

    quint16 start(const std::string& scenario = kScenario) {
        server = std::make_unique<standin::StandIn>(scenario, standin::Options{});
        server->start();
        return server->tdsPort();
    }
    QString connection(const QString& database = {}) {
        return testsupport::OdbcSession::connectionString(server->tdsPort(), "sa", kPassword,
                                                          database);
    }
    QStringList log() {
        QStringList out;
        for (const auto& l : server->logLines())
            out << QString::fromStdString(l);
        return out;
    }
    QStringList loggedSql() {
        QStringList out;
        for (const standin::LogEntry& e : server->logEntries())
            if (e.kind == standin::LogEntry::Kind::Batch)
                out << QString::fromStdString(e.sql);
        return out;
    }

    void loginRaw(testsupport::RawTdsClient& c, const QString& database = "master") {
        QVERIFY(c.send(testsupport::RawTdsClient::prelogin()));
        QVERIFY(!c.readReply().isEmpty());
        QVERIFY(c.send(testsupport::RawTdsClient::login7("sa", kPassword, database, false)));
        QVERIFY(!c.readReply().isEmpty());
    }

  private slots:
    void cleanup() { server.reset(); }

    void tsqlRunsStatements() {
        const quint16 port = start();
        const testsupport::ToolRun run = testsupport::runExternalTool(
            "tsql", {"-H", "127.0.0.1", "-p", QString::number(port), "-U", "sa", "-P", kPassword},
            "select @@version\ngo\nSelect * From sysdatabases order by [DbId]\ngo\n"
            "SELECT SERVERPROPERTY('ProductVersion')\ngo\n"
            "set textsize 64512 select @@spid\ngo\nexit\n");
        QVERIFY2(run.ok, qPrintable(run.failure));
        const QString& out = run.output;
        QVERIFY_OUT(out.contains("Microsoft SQL Server 2008 R2 (SP3) - 10.50.6000.34 (X64)"), out);
        QVERIFY_OUT(out.contains("10 rows affected") || out.contains("(11 rows affected)"), out);
        QVERIFY_OUT(out.indexOf("master\t1\t") < out.indexOf("Ledger\t6\t"), out);
        QVERIFY_OUT(out.indexOf("Ledger\t6\t") < out.indexOf("Solo\t11\t"), out);
        QVERIFY_OUT(out.contains("\n10.50.6000.34"), out);
        QVERIFY_OUT(out.contains("\n51"), out);
        QCOMPARE(loggedSql(),
                 QStringList({"select @@version\n", "Select * From sysdatabases order by [DbId]\n",
                              "SELECT SERVERPROPERTY('ProductVersion')\n",
                              "set textsize 64512 select @@spid\n"}));
    }

    // unixODBC's isql on the stand-in, logging in as sa with the password as written.
    static QStringList isqlArguments(quint16 port, const QString& password) {
        return {
            "-v", "-k",
            QString("Driver=FreeTDS;Server=127.0.0.1,%1;UID=sa;PWD=%2;").arg(port).arg(password)};
    }

    void isqlRunsTheRepairSequence() {
        const quint16 port = start();
        const QByteArray input = repairStatements("Ledger").join('\n').toUtf8() + "\n";
        const testsupport::ToolRun run = testsupport::runExternalTool(
            "isql", isqlArguments(port, QString("{%1}").arg(kPassword)), input);
        QVERIFY2(run.ok, qPrintable(run.failure));
        const QString& out = run.output;
        // The mended damage is the only error, at severity 16 as on a real server.
        QVERIFY_OUT(out.count("[ISQL]ERROR") == 1, out);
        QVERIFY_OUT(out.contains("The error has been repaired."), out);
        QVERIFY_OUT(out.contains("Changed database context to 'master'."), out);
        QVERIFY_OUT(
            out.contains("Repair: The Nonclustered index successfully rebuilt for the object "
                         "\"dbo.Entries, IX_Entries\" in database \"Ledger\"."),
            out);
        QVERIFY_OUT(
            out.contains(
                "CHECKDB fixed 0 allocation errors and 1 consistency errors in database 'Ledger'."),
            out);
        QVERIFY_OUT(out.contains("Changed database context to 'Ledger'."), out);
        QVERIFY_OUT(out.contains("DBCC results for 'dbo.Accounts'."), out);
        QCOMPARE(loggedSql(), repairStatements("Ledger"));
        QCOMPARE(server->userAccess("Ledger"), std::optional<std::string>("MULTI_USER"));
    }

    void isqlSeesErrors() {
        const quint16 port = start();
        const testsupport::ToolRun run = testsupport::runExternalTool(
            "isql", isqlArguments(port, QString("{%1}").arg(kPassword)),
            "sp_dboption 'Busy','single user','true'\nUSE nosuch\n");
        QVERIFY2(run.ok, qPrintable(run.failure));
        const QString& out = run.output;
        QVERIFY_OUT(
            out.contains(
                "Database state cannot be changed while other users are using the database 'Busy'"),
            out);
        QVERIFY_OUT(out.contains("ALTER DATABASE statement failed."), out);
        QVERIFY_OUT(out.contains("sp_dboption command failed."), out);
        QVERIFY_OUT(
            out.contains("Could not locate entry in sysdatabases for database 'nosuch'. No entry "
                         "found with that name. Make sure that the name is entered correctly."),
            out);
        // A refused login makes isql exit non-zero; that is what this call expects.
        const testsupport::ToolRun refused =
            testsupport::runExternalTool("isql", isqlArguments(port, "wrong"), "");
        QVERIFY_OUT(!refused.ok && refused.exitCode > 0, refused.output);
        QVERIFY_OUT(refused.output.contains("Login failed for user 'sa'."), refused.output);
    }

    // The sequence the tool sends, through the wide ODBC API: where it stops, and with what.
    void repairSequence_data() {
        QTest::addColumn<QString>("database");
        QTest::addColumn<int>(
            "failsAt"); // 0: succeeds; else the 1-based number of the failing statement
        QTest::addColumn<int>("error");
        QTest::newRow("repairable: mended damage is an error too") << "Ledger" << 3 << 8951;
        QTest::newRow("healthy") << "Sales" << 0 << 0;
        // The name in '...' passes through the server's code page (1252 here) and arrives as
        // "????", as on a real server.
        QTest::newRow("chinese name in '...' on a CP1252 server")
            << QString::fromUtf8("销售数据") << 2 << 15010;
        QTest::newRow("quote and bracket") << "O'Brien]Data" << 0 << 0;
        QTest::newRow("busy") << "Busy" << 2 << 5070;
        QTest::newRow("unrepairable") << "Archive" << 3 << 8928;
        QTest::newRow("missing") << "Nowhere" << 2 << 15010;
    }
    void repairSequence() {
        QFETCH(QString, database);
        QFETCH(int, failsAt);
        QFETCH(int, error);
        start();
        testsupport::OdbcSession s;
        QVERIFY(s.connect(connection("master")).ok);
        const QStringList statements = repairStatements(database);
        int failed = 0;
        testsupport::OdbcResult bad;
        for (int i = 0; i < statements.size() && !failed; ++i) {
            testsupport::OdbcResult r = s.exec(statements[i]);
            if (!r.ok) {
                failed = i + 1;
                bad = r;
            }
        }
        QCOMPARE(failed, failsAt);
        if (failed) {
            QVERIFY2(bad.hasNative(error), qPrintable(bad.texts()));
            // The tool's clean-up, the multi-user statement: fine unless the database does not
            // exist at all.
            QCOMPARE(s.exec(statements[5]).ok, error != 15010);
        }
        const QStringList sent = loggedSql();
        QCOMPARE(sent.mid(0, failed ? failed : 6), statements.mid(0, failed ? failed : 6));
        if (database != "Nowhere")
            QCOMPARE(server->userAccess(database.toStdString()),
                     std::optional<std::string>("MULTI_USER"));
        if (error == 8951)
            QVERIFY2(bad.hasNative(8912) && bad.texts().contains("The error has been repaired."),
                     qPrintable(bad.texts()));
    }

    void secondRepairOfTheSameDatabaseFindsNothing() {
        start();
        testsupport::OdbcSession s;
        QVERIFY(s.connect(connection()).ok);
        for (int run = 0; run < 2; ++run)
            for (const QString& st : repairStatements("Ledger")) {
                const testsupport::OdbcResult r = s.exec(st);
                QVERIFY2(r.ok || (run == 0 && r.hasNative(8912)), qPrintable(st));
            }
        const testsupport::OdbcResult check = s.exec("DBCC CHECKDB('Ledger')");
        QVERIFY(check.ok);
        QVERIFY(check.texts().contains(
            "CHECKDB found 0 allocation errors and 0 consistency errors in database 'Ledger'."));
    }

    void damageWithoutRepair() {
        start();
        testsupport::OdbcSession s;
        QVERIFY(s.connect(connection()).ok);
        testsupport::OdbcResult r = s.exec("DBCC CHECKDB('Ledger')");
        QVERIFY(!r.ok);
        QVERIFY(r.hasNative(8951));
        QVERIFY2(r.texts().contains("repair_rebuild is the minimum repair level for the errors "
                                    "found by DBCC CHECKDB (Ledger)."),
                 qPrintable(r.texts()));
        r = s.exec("DBCC CHECKDB('Ledger', REPAIR_REBUILD)");
        QVERIFY(r.hasNative(7919));
        QVERIFY(s.exec("ALTER DATABASE [Archive] SET SINGLE_USER").ok);
        QVERIFY(s.exec("Use Archive").ok);
        r = s.exec("DBCC CHECKTABLE('[dbo].[History]', REPAIR_REBUILD)");
        QVERIFY(!r.ok);
        QVERIFY(r.hasNative(8928) && r.hasNative(8939));
        QVERIFY2(r.texts().contains(
                     "The repair level on the DBCC statement caused this repair to be bypassed."),
                 qPrintable(r.texts()));
        QVERIFY(
            r.texts().contains("repair_allow_data_loss is the minimum repair level for the errors "
                               "found by DBCC CHECKTABLE (Archive.dbo.History, repair_rebuild)."));
    }

    // Damage that REPAIR_REBUILD mended, as a real server reports it: each error with its own
    // number at severity 16 and the repair note on a line of its own, then the found and fixed
    // summaries; WITH NO_INFOMSGS keeps all of these.
    void mendedDamageReport_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QVector<int>>("numbers");
        QTest::newRow("CHECKDB") << "DBCC CHECKDB('Ledger', REPAIR_REBUILD) WITH NO_INFOMSGS"
                                 << QVector<int>{2592, 8951, 8955, 8990, 8949, 8989, 8912};
        QTest::newRow("CHECKTABLE")
            << "USE Ledger DBCC CHECKTABLE('dbo.Entries', REPAIR_REBUILD) WITH NO_INFOMSGS"
            << QVector<int>{5701, 2592, 8951, 8955, 8990, 8949};
    }
    void mendedDamageReport() {
        QFETCH(QString, sql);
        QFETCH(QVector<int>, numbers);
        testsupport::RawTdsClient c(start());
        loginRaw(c);
        QVERIFY(c.send(testsupport::RawTdsClient::batch("ALTER DATABASE Ledger SET SINGLE_USER")));
        c.readReply();
        QVERIFY(c.send(testsupport::RawTdsClient::batch(sql)));
        const QVector<testsupport::RawToken> tokens =
            testsupport::RawTdsClient::tokens(c.readReply());
        QVector<int> seen;
        for (const testsupport::RawToken& t : tokens) {
            if (t.type == 0xAA || t.type == 0xAB)
                seen << t.number;
            if (t.number == 8951) {
                QCOMPARE(t.type, quint8(0xAA));
                QCOMPARE(t.severity, quint8(16));
                QVERIFY2(t.text.endsWith(":\n\tThe error has been repaired."), qPrintable(t.text));
            } else if (t.number == 8955) {
                // The data row 8951 concerns, on a line of its own.
                QCOMPARE(t.severity, quint8(16));
                QVERIFY2(t.text.startsWith("Data row (1:"), qPrintable(t.text));
            } else if (t.number != 0) {
                QCOMPARE(t.severity, quint8(0));
            }
        }
        QCOMPARE(seen, numbers);
        const QString command = sql.contains("CHECKDB") ? "CHECKDB" : "CHECKTABLE";
        const auto text = [&](int number) {
            for (const testsupport::RawToken& t : tokens)
                if (t.number == number)
                    return t.text;
            return QString();
        };
        QVERIFY(text(8990).startsWith(command + " found 0 allocation errors and 1 consistency "
                                                "errors in table 'Entries' (object ID "));
        QVERIFY(text(8949).startsWith(command + " fixed 0 allocation errors and 1 consistency "
                                                "errors in table 'Entries' (object ID "));
        if (command == "CHECKDB") {
            QCOMPARE(text(8989), QString("CHECKDB found 0 allocation errors and 1 consistency "
                                         "errors in database 'Ledger'."));
            QCOMPARE(text(8912), QString("CHECKDB fixed 0 allocation errors and 1 consistency "
                                         "errors in database 'Ledger'."));
        }
        QCOMPARE(tokens.last().status & 0x02, 0x02); // the statement counts as failed
    }

    // String literals without N pass through the server collation's code page: a Chinese name
    // reaches a CP1252 server as "????" and addresses no database; N'...' always arrives.
    void codePages_data() {
        QTest::addColumn<QString>("collation");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        const QString latin = "SQL_Latin1_General_CP1_CI_AS", chinese = "Chinese_PRC_CI_AS";
        const QString db = QString::fromUtf8("销售数据");
        QTest::newRow("sp_dboption '...' on 1252")
            << latin << "sp_dboption '" + db + "','single user','true'" << 15010
            << "The database '" + QString(4, '?') + "' does not exist.";
        QTest::newRow("CHECKDB '...' on 1252")
            << latin << "DBCC CHECKDB('" + db + "')" << 2520
            << "Could not find database '" + QString(4, '?') + "'.";
        QTest::newRow("DB_ID '...' on 1252") << latin << "select DB_ID('" + db + "')" << 0 << "";
        QTest::newRow("sp_dboption N'...' on 1252")
            << latin << "sp_dboption N'" + db + "','single user','true'" << 0 << "";
        QTest::newRow("CHECKDB N'...' on 1252")
            << latin << "DBCC CHECKDB(N'" + db + "')" << 0 << "DBCC results for '" + db + "'.";
        QTest::newRow("sp_dboption '...' on 936")
            << chinese << "sp_dboption '" + db + "','single user','true'" << 0 << "";
        QTest::newRow("CHECKDB '...' on 936")
            << chinese << "DBCC CHECKDB('" + db + "')" << 0 << "DBCC results for '" + db + "'.";
        QTest::newRow("DB_ID '...' on 936") << chinese << "select DB_ID('" + db + "')" << 0 << "7";
        QTest::newRow("print on 1252")
            << latin << QString::fromUtf8("print 'café 销售'") << 0 << QString::fromUtf8("café ??");
        QTest::newRow("print on Latin1_General")
            << "Latin1_General_CI_AS" << QString::fromUtf8("print 'café 销售'") << 0
            << QString::fromUtf8("café ??");
        QTest::newRow("print N'...' on 1252") << latin << QString::fromUtf8("print N'café 销售'")
                                              << 0 << QString::fromUtf8("café 销售");
    }
    void codePages() {
        QFETCH(QString, collation);
        QFETCH(QString, sql);
        QFETCH(int, error);
        QFETCH(QString, text);
        auto j = nlohmann::json::parse(kScenario);
        j["server"]["collation"] = collation.toStdString();
        start(j.dump());
        testsupport::OdbcSession s;
        QVERIFY(s.connect(connection()).ok);
        const testsupport::OdbcResult r = s.exec(sql);
        QCOMPARE(r.ok, error == 0);
        if (error)
            QVERIFY2(r.hasNative(error), qPrintable(r.texts()));
        if (sql.startsWith("select"))
            QCOMPARE(r.rows.value(0).value(0), text);
        else if (!text.isEmpty())
            QVERIFY2(r.texts().contains(text), qPrintable(r.texts()));
        QCOMPARE(loggedSql(), QStringList{sql}); // logged exactly as received
    }

    // varchar values travel in the code page's bytes and come back whole where it has them.
    void varcharInTheCodePage_data() {
        QTest::addColumn<QString>("collation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("1252") << "SQL_Latin1_General_CP1_CI_AS" << QString::fromUtf8("Grüße ??");
        QTest::newRow("936 has ü, not ß") << "Chinese_PRC_CI_AS" << QString::fromUtf8("Grü?e 销售");
    }
    void varcharInTheCodePage() {
        QFETCH(QString, collation);
        QFETCH(QString, expected);
        auto j = nlohmann::json::parse(kScenario);
        j["server"]["collation"] = collation.toStdString();
        start(j.dump());
        testsupport::OdbcSession s;
        QVERIFY(s.connect(connection()).ok);
        const testsupport::OdbcResult r =
            s.exec(QString::fromUtf8("select 'Grüße 销售', N'Grüße 销售'"));
        QVERIFY2(r.ok, qPrintable(r.texts()));
        QCOMPARE(r.rows.value(0).value(0), expected);
        QCOMPARE(r.rows.value(0).value(1), QString::fromUtf8("Grüße 销售"));
    }

    // PRELOGIN's ENCRYPTION as a real server answers it (the table of MS-TDS 2.2.6.5), then
    // the handshake inside PRELOGIN packets and the login alone, or everything, through TLS.
    void encryptionOnTheWire_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("client");
        QTest::addColumn<int>("reply");
        QTest::addColumn<QString>("then");
        QTest::newRow("current server, client off") << ""
                                                    << "" << 0x00 << 0x00 << "login";
        QTest::newRow("current server, client on") << ""
                                                   << "" << 0x01 << 0x01 << "full";
        QTest::newRow("current server, client required") << ""
                                                         << "" << 0x03 << 0x01 << "full";
        QTest::newRow("current server, client without TLS") << ""
                                                            << "" << 0x02 << 0x02 << "clear";
        QTest::newRow("forced, client off") << ""
                                            << "required" << 0x00 << 0x03 << "full";
        QTest::newRow("forced, client on") << ""
                                           << "required" << 0x01 << 0x01 << "full";
        QTest::newRow("forced, client without TLS") << ""
                                                    << "required" << 0x02 << 0x03 << "closed";
        QTest::newRow("no TLS, client off") << ""
                                            << "not_supported" << 0x00 << 0x02 << "clear";
        QTest::newRow("no TLS, client on") << ""
                                           << "not_supported" << 0x01 << 0x02 << "closed";
        QTest::newRow("SQL Server 2000, client off") << "8.00.2039"
                                                     << "" << 0x00 << 0x02 << "clear";
        QTest::newRow("SQL Server 2005, client off") << "9.00.5000.00"
                                                     << "" << 0x00 << 0x00 << "login";
    }
    void encryptionOnTheWire() {
        QFETCH(QString, version);
        QFETCH(QString, setting);
        QFETCH(int, client);
        QFETCH(int, reply);
        QFETCH(QString, then);
        auto j = nlohmann::json::parse(kScenario);
        j["server"]["version"] = version.isEmpty() ? "16.0" : version.toStdString();
        if (!setting.isEmpty())
            j["server"]["encryption"] = setting.toStdString();
        testsupport::RawTdsClient c(start(j.dump()));
        QVERIFY(c.send(testsupport::RawTdsClient::prelogin(quint8(client))));
        QCOMPARE(int(testsupport::RawTdsClient::preloginEncryption(c.readReply())), reply);
        if (then == "closed") {
            QVERIFY(c.closedByServer());
            return;
        }
        if (then != "clear") {
            QString why;
            QVERIFY2(c.startTls(then == "login", &why), qPrintable(why));
            QVERIFY(!c.handshakePacketTypes().isEmpty());
            QCOMPARE(c.handshakePacketTypes(),
                     QVector<quint8>(c.handshakePacketTypes().size(), quint8(0x12)));
        }
        QVERIFY(c.send(testsupport::RawTdsClient::login7("sa", kPassword, "master", false)));
        const QVector<testsupport::RawToken> login =
            testsupport::RawTdsClient::tokens(c.readReply());
        QVERIFY(std::any_of(login.begin(), login.end(),
                            [](const testsupport::RawToken& t) { return t.type == 0xAD; }));
        if (version.startsWith("8."))
            return; // TDS 7.1 from here on, which this client's batches and reader are not
        // After a login-only handshake the session goes on in clear, else as agreed.
        QVERIFY(c.send(testsupport::RawTdsClient::batch("USE Sales")));
        const QVector<testsupport::RawToken> use = testsupport::RawTdsClient::tokens(c.readReply());
        QVERIFY(!use.isEmpty());
        QCOMPARE(use.last().status, quint16(0));
        QCOMPARE(log().size(), 2);
    }

    // The same through the FreeTDS driver's own TLS, with its Encryption keyword (off sends
    // "not supported", require sends "on"; by default it sends "off").
    void encryptionThroughTheDriver_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<bool>("connects");
        QTest::newRow("login only, driver default") << ""
                                                    << "" << true;
        QTest::newRow("login only, driver requires") << ""
                                                     << "require" << true;
        QTest::newRow("forced, driver default") << "required"
                                                << "" << true;
        QTest::newRow("forced, driver refuses TLS") << "required"
                                                    << "off" << false;
        QTest::newRow("no TLS, driver default") << "not_supported"
                                                << "" << true;
        QTest::newRow("no TLS, driver requires") << "not_supported"
                                                 << "require" << false;
    }
    void encryptionThroughTheDriver() {
        QFETCH(QString, setting);
        QFETCH(QString, keyword);
        QFETCH(bool, connects);
        auto j = nlohmann::json::parse(kScenario);
        if (!setting.isEmpty())
            j["server"]["encryption"] = setting.toStdString();
        start(j.dump());
        testsupport::OdbcSession s;
        QString cs = connection();
        if (!keyword.isEmpty())
            cs += "Encryption=" + keyword + ";";
        const testsupport::OdbcResult r = s.connect(cs);
        QCOMPARE(r.ok, connects);
        if (connects) {
            const testsupport::OdbcResult list =
                s.exec("Select * From sysdatabases order by [DbId]");
            QVERIFY2(list.ok, qPrintable(list.texts()));
            QCOMPARE(list.rows.size(), 11);
        } else {
            QVERIFY(log().isEmpty()); // no login ever reached the server
        }
    }

    void loginRefusals_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QVector<int>>("errors");
        QTest::newRow("wrong password") << "sa"
                                        << "nope"
                                        << "" << QVector<int>{18456};
        QTest::newRow("unknown login") << "bob" << kPassword << "" << QVector<int>{18456};
        QTest::newRow("unknown database")
            << "sa" << kPassword << "Nowhere" << QVector<int>{4060, 18456};
        QTest::newRow("single user and taken")
            << "sa" << kPassword << "Solo" << QVector<int>{924, 18456};
    }
    void loginRefusals() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, database);
        QFETCH(QVector<int>, errors);
        const quint16 port = start();
        testsupport::OdbcSession s;
        const testsupport::OdbcResult r =
            s.connect(testsupport::OdbcSession::connectionString(port, user, password, database));
        QVERIFY(!r.ok);
        for (int e : errors)
            QVERIFY2(r.hasNative(e), qPrintable(r.texts()));
        const QStringList lines = log();
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].contains("\"ok\":false"));
        QVERIFY(!lines[0].contains(password));
    }

    void integratedLoginIsRefused() {
        const quint16 port = start();
        testsupport::RawTdsClient c(port);
        QVERIFY(c.send(testsupport::RawTdsClient::prelogin()));
        QVERIFY(!c.readReply().isEmpty());
        QVERIFY(c.send(testsupport::RawTdsClient::login7("", "", "master", true)));
        const auto tokens = testsupport::RawTdsClient::tokens(c.readReply());
        QCOMPARE(tokens.size(), 2);
        QCOMPARE(tokens[0].number, 18452);
        QCOMPARE(tokens[0].text, QString("Login failed for user ''. The user is not associated "
                                         "with a trusted SQL Server connection."));
        QCOMPARE(tokens[1].type, quint8(0xFD));
        QCOMPARE(tokens[1].status, quint16(0x02));
        QVERIFY(c.closedByServer());
        QCOMPARE(
            log(),
            QStringList(
                {R"({"conn":1,"event":"login","user":"","integrated":true,"database":"master","ok":false})"}));
    }

    void logLinesAreExact() {
        start();
        testsupport::OdbcSession s;
        QVERIFY(s.connect(connection()).ok);
        s.exec(QString::fromUtf8("Use [销售数据]"));
        s.exec("select 1 1");
        QCOMPARE(
            log(),
            QStringList(
                {R"({"conn":1,"event":"login","user":"sa","integrated":false,"database":"master","ok":true})",
                 QString::fromUtf8(R"({"conn":1,"db":"master","sql":"Use [销售数据]"})"),
                 QString::fromUtf8(R"({"conn":1,"db":"销售数据","sql":"select 1 1"})")}));
    }

    void singleUserMeansOneConnection() {
        start();
        testsupport::OdbcSession a, b;
        QVERIFY(a.connect(connection()).ok);
        QVERIFY(b.connect(connection()).ok);
        QVERIFY(a.exec("sp_dboption 'Sales','single user','true'").ok);
        QVERIFY(a.exec("USE Sales").ok);
        testsupport::OdbcResult r = b.exec("USE Sales");
        QVERIFY(!r.ok);
        QCOMPARE(r.diagnostics.value(0).text.section(']', -1),
                 QString("Database 'Sales' is already open and can only have one user at a time."));
        QVERIFY(b.exec("DBCC CHECKDB('Sales', REPAIR_REBUILD)").hasNative(924));
        {
            testsupport::OdbcSession c;
            QVERIFY(!c.connect(connection("Sales")).ok);
        }
        QVERIFY(a.exec("USE master").ok);
        QVERIFY(b.exec("USE Sales").ok); // the mode outlives the one who set it
        QCOMPARE(server->userAccess("Sales"), std::optional<std::string>("SINGLE_USER"));
        QVERIFY(b.exec("sp_dboption 'Sales','single user','false'").ok);
        QVERIFY(a.exec("USE Sales").ok);
    }

    void alterDatabaseTerminationClauses() {
        start();
        testsupport::OdbcSession a, other;
        QVERIFY(a.connect(connection()).ok);
        QVERIFY(other.connect(connection("Sales")).ok);
        testsupport::OdbcResult r = a.exec("ALTER DATABASE [Sales] SET SINGLE_USER WITH NO_WAIT");
        QVERIFY(r.hasNative(5070) && r.hasNative(5069));
        r = a.exec("ALTER DATABASE Sales SET SINGLE_USER WITH ROLLBACK IMMEDIATE");
        QVERIFY2(r.ok && r.hasNative(5060), qPrintable(r.texts()));
        QVERIFY(!other.exec("select 1").ok); // its session was ended
        QVERIFY(a.exec("ALTER DATABASE [Busy] SET SINGLE_USER WITH ROLLBACK IMMEDIATE").ok);
        QVERIFY(a.exec("USE Busy").ok); // the phantom users are gone too
        QVERIFY(a.exec("ALTER DATABASE [Sales] SET MULTI_USER").ok);
        QCOMPARE(server->userAccess("Sales"), std::optional<std::string>("MULTI_USER"));
    }

    // Another session holds the database in single-user mode: leaving that mode fails at once
    // with 5064 (sp_dboption adds its own failure), unless the statement may end that session.
    void multiUserWhileAnotherHoldsTheDatabase_data() {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QVector<int>>("errors");
        const QVector<int> alter{5064, 5069};
        QTest::newRow("alter") << "Sales"
                               << "ALTER DATABASE [Sales] SET MULTI_USER" << alter;
        QTest::newRow("no_wait") << "Sales"
                                 << "ALTER DATABASE Sales SET MULTI_USER WITH NO_WAIT" << alter;
        QTest::newRow("restricted") << "Sales"
                                    << "ALTER DATABASE Sales SET RESTRICTED_USER" << alter;
        QTest::newRow("sp_dboption")
            << "Sales"
            << "sp_dboption 'Sales','single user','false'" << QVector<int>{5064, 5069, 15627};
        QTest::newRow("held by another user of the scenario")
            << "Solo"
            << "ALTER DATABASE Solo SET MULTI_USER" << alter;
        QTest::newRow("rollback immediate")
            << "Sales"
            << "ALTER DATABASE Sales SET MULTI_USER WITH ROLLBACK IMMEDIATE" << QVector<int>{};
    }
    void multiUserWhileAnotherHoldsTheDatabase() {
        QFETCH(QString, database);
        QFETCH(QString, sql);
        QFETCH(QVector<int>, errors);
        start();
        testsupport::OdbcSession holder, other;
        QVERIFY(holder.connect(connection()).ok);
        QVERIFY(other.connect(connection()).ok);
        if (database == "Sales") {
            QVERIFY(holder.exec("ALTER DATABASE Sales SET SINGLE_USER").ok);
            QVERIFY(holder.exec("USE Sales").ok);
        }
        const testsupport::OdbcResult r = other.exec(sql);
        QCOMPARE(r.ok, errors.isEmpty());
        for (int e : errors)
            QVERIFY2(r.hasNative(e), qPrintable(r.texts()));
        if (!errors.isEmpty()) {
            QVERIFY(r.texts().contains("Changes to the state or options of database '" + database +
                                       "' cannot be made at this time. The database is in "
                                       "single-user mode, and a user is currently connected to "
                                       "it."));
            QCOMPARE(server->userAccess(database.toStdString()),
                     std::optional<std::string>("SINGLE_USER"));
            if (database == "Sales")
                QVERIFY(holder.exec("select 1").ok);
        } else {
            QCOMPARE(server->userAccess(database.toStdString()),
                     std::optional<std::string>("MULTI_USER"));
            QVERIFY(!holder.exec("select 1").ok); // its session was ended
        }
    }

    void statementErrors_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("no table") << "select * from nosuch" << 208
                                  << "Invalid object name 'nosuch'.";
        QTest::newRow("no column")
            << "select nosuch from master..sysdatabases" << 207 << "Invalid column name 'nosuch'.";
        QTest::newRow("no procedure")
            << "exec sp_nosuch 1" << 2812 << "Could not find stored procedure 'sp_nosuch'.";
        QTest::newRow("typo as procedure")
            << "selec 1" << 2812 << "Could not find stored procedure 'selec'.";
        QTest::newRow("syntax") << "select 1 1" << 102 << "Incorrect syntax near '1'.";
        QTest::newRow("keyword") << "USE" << 156 << "Incorrect syntax near the keyword 'USE'.";
        QTest::newRow("open quote")
            << "select 'abc" << 105 << "Unclosed quotation mark after the character string 'abc'.";
        QTest::newRow("dbcc database") << "DBCC CHECKDB('nosuch')" << 2520 << "";
        QTest::newRow("dbcc table") << "DBCC CHECKTABLE('nosuch')" << 2501 << "";
        QTest::newRow("dbcc other") << "DBCC FOO" << 2526 << "";
        QTest::newRow("dboption database")
            << "sp_dboption 'nosuch','single user','true'" << 15010
            << "The database 'nosuch' does not exist. Supply a valid database name. To see "
               "available databases, use sys.databases.";
        QTest::newRow("dboption value")
            << "sp_dboption 'Sales','single user','maybe'" << 15241 << "";
        QTest::newRow("no function")
            << "select foo(1)" << 195 << "'foo' is not a recognized built-in function name.";
    }
    void statementErrors() {
        QFETCH(QString, sql);
        QFETCH(int, error);
        QFETCH(QString, text);
        start();
        testsupport::OdbcSession s;
        QVERIFY(s.connect(connection()).ok);
        const testsupport::OdbcResult r = s.exec(sql);
        QVERIFY(!r.ok);
        QVERIFY2(r.hasNative(error), qPrintable(r.texts()));
        if (!text.isEmpty())
            QVERIFY2(r.texts().contains(text), qPrintable(r.texts()));
        QVERIFY(s.exec("select 1").ok); // the session goes on
    }

    void dboptionIsGoneFrom2012() {
        auto j = nlohmann::json::parse(kScenario);
        j["server"]["version"] = "11.0.2100.60";
        start(j.dump());
        testsupport::OdbcSession s;
        QVERIFY(s.connect(connection()).ok);
        testsupport::OdbcResult r = s.exec("sp_dboption 'Sales','single user','true'");
        QVERIFY(r.hasNative(2812));
        QVERIFY(s.exec("ALTER DATABASE [Sales] SET SINGLE_USER WITH ROLLBACK IMMEDIATE").ok);
        r = s.exec("USE nosuch");
        QVERIFY(r.texts().contains(
            "Database 'nosuch' does not exist. Make sure that the name is entered correctly."));
    }

    // Each version as the driver sees it: @@VERSION to the byte, SERVERPROPERTY, and whether
    // sp_dboption is there (up to 2008 R2) or gone (2812).
    void everyVersionThroughTheDriver_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("level");
        QTest::addColumn<bool>("dboption");
        const QString r2 =
            "\tApr  2 2010 15:48:46 \n\tCopyright (c) Microsoft Corporation\n\tStandard "
            "Edition (64-bit) on Windows NT 6.1 <X64> (Build 7601: Service Pack 1)\n";
        QTest::newRow("2000 SP4")
            << "8.00.2039"
            << "Microsoft SQL Server  2000 - 8.00.2039 (Intel X86) \n\tMay  3 "
               "2005 23:18:38 \n\tCopyright (c) 1988-2003 Microsoft "
               "Corporation\n\tStandard Edition on Windows NT 5.0 (Build "
               "2195: Service Pack 4)"
            << "SP4" << true;
        QTest::newRow("2005 RTM")
            << "9.00.1399.06"
            << "Microsoft SQL Server 2005 - 9.00.1399.06 (Intel X86) \n\tOct 14 "
               "2005 00:33:37 \n\tCopyright (c) 1988-2005 Microsoft "
               "Corporation\n\tExpress Edition on Windows NT 5.1 (Build 2600: "
               "Service Pack 2)"
            << "RTM" << true;
        QTest::newRow("2008 SP4")
            << "10.0.6000.29"
            << "Microsoft SQL Server 2008 (SP4) - 10.0.6000.29 (X64) \n\tSep  3 2014 04:11:34 "
               "\n\tCopyright (c) 1988-2008 Microsoft Corporation\n\tEnterprise Edition (64-bit) "
               "on "
               "Windows NT 6.1 <X64> (Build 7601: Service Pack 1) (VM)"
            << "SP4" << true;
        QTest::newRow("2008 R2 RTM")
            << "10.50.1600.1"
            << "Microsoft SQL Server 2008 R2 (RTM) - 10.50.1600.1 (X64) \n" + r2 << "RTM" << true;
        QTest::newRow("2012 RTM")
            << "11.0.2100.60"
            << "Microsoft SQL Server 2012 - 11.0.2100.60 (X64) \n\tFeb 10 2012 19:39:15 "
               "\n\tCopyright (c) Microsoft Corporation\n\tExpress Edition (64-bit) on Windows NT "
               "6.2 <X64> (Build 9200: ) (Hypervisor)\n"
            << "RTM" << false;
        QTest::newRow("2014 RTM")
            << "12.0.2000.8"
            << "Microsoft SQL Server 2014 - 12.0.2000.8 (X64) \n\tFeb 20 2014 "
               "20:04:26 \n\tCopyright (c) Microsoft Corporation\n\tExpress "
               "Edition (64-bit) on Windows NT 6.3 <X64> (Build 9600: )\n"
            << "RTM" << false;
        QTest::newRow("2016 RTM")
            << "13.0.1601.5"
            << "Microsoft SQL Server 2016 (RTM) - 13.0.1601.5 (X64) \n\tApr 29 2016 23:23:58 "
               "\n\tCopyright (c) Microsoft Corporation\n\tEnterprise Edition (64-bit) on Windows "
               "Server 2016 Standard 6.3 <X64> (Build 14393: ) (Hypervisor)\n"
            << "RTM" << false;
        QTest::newRow("2017 RTM")
            << "14.0.1000.169"
            << "Microsoft SQL Server 2017 (RTM) - 14.0.1000.169 (X64) \n\tAug 22 2017 17:04:49 "
               "\n\tCopyright (C) 2017 Microsoft Corporation\n\tStandard Edition (64-bit) on "
               "Windows Server 2016 Standard 10.0 <X64> (Build 14393: ) (Hypervisor)\n"
            << "RTM" << false;
        QTest::newRow("2019 RTM")
            << "15.0.2000.5"
            << "Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64) \n\tSep 24 2019 13:48:23 "
               "\n\tCopyright (C) 2019 Microsoft Corporation\n\tEnterprise Edition (64-bit) on "
               "Windows Server 2016 Standard 10.0 <X64> (Build 14393: ) (Hypervisor)\n"
            << "RTM" << false;
        QTest::newRow("2022 RTM, the default")
            << ""
            << "Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64) \n\tOct  8 2022 05:58:25 "
               "\n\tCopyright (C) 2022 Microsoft Corporation\n\tDeveloper Edition (64-bit) on "
               "Windows 10 Pro 10.0 <X64> (Build 19044: )\n"
            << "RTM" << false;
    }
    void everyVersionThroughTheDriver() {
        QFETCH(QString, version);
        QFETCH(QString, text);
        QFETCH(QString, level);
        QFETCH(bool, dboption);
        auto j = nlohmann::json::parse(kScenario);
        if (version.isEmpty())
            j["server"].erase("version");
        else
            j["server"]["version"] = version.toStdString();
        start(j.dump());
        testsupport::OdbcSession s;
        QVERIFY(s.connect(connection()).ok);
        testsupport::OdbcResult r = s.exec("select @@version, SERVERPROPERTY('ProductLevel')");
        QVERIFY2(r.ok, qPrintable(r.texts()));
        QCOMPARE(r.rows.value(0).value(0), text);
        QCOMPARE(r.rows.value(0).value(1), level);
        r = s.exec("sp_dboption 'Sales','single user','true'");
        QCOMPARE(r.ok, dboption);
        QCOMPARE(r.hasNative(2812), !dboption);
        QVERIFY(s.exec("ALTER DATABASE [Sales] SET MULTI_USER").ok); // every version has it
    }

    void sysdatabasesQueries_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("firstName");
        QTest::addColumn<QString>("lastName");
        QTest::newRow("as the tool sends it")
            << "Select * From sysdatabases order by [DbId]" << 12 << "master"
            << "Solo";
        QTest::newRow("master.. and desc")
            << "select name, dbid from master..sysdatabases order by dbid desc" << 2 << "Solo"
            << "master";
        QTest::newRow("master.dbo. by name")
            << "SELECT [name] FROM master.dbo.sysdatabases ORDER BY name" << 1 << "Archive"
            << QString::fromUtf8("销售数据");
        QTest::newRow("ordinal") << "select dbid, name from sysdatabases order by 2" << 2 << "10"
                                 << "7";
    }
    void sysdatabasesQueries() {
        QFETCH(QString, sql);
        QFETCH(int, columns);
        QFETCH(QString, firstName);
        QFETCH(QString, lastName);
        start();
        testsupport::OdbcSession s;
        QVERIFY(s.connect(connection()).ok);
        const testsupport::OdbcResult r = s.exec(sql);
        QVERIFY2(r.ok, qPrintable(r.texts()));
        QCOMPARE(r.rows.size(), 11);
        QCOMPARE(r.columns.size(), columns);
        QCOMPARE(r.rows.first().first(), firstName);
        QCOMPARE(r.rows.last().first(), lastName);
        if (columns == 12)
            QCOMPARE(r.columns,
                     QStringList({"name", "dbid", "sid", "mode", "status", "status2", "crdate",
                                  "reserved", "category", "cmptlevel", "filename", "version"}));
    }

    void manyDatabasesInOneResult() {
        nlohmann::json j = nlohmann::json::parse(kScenario);
        j["databases"] = nlohmann::json::array();
        for (int id = 5; id <= 32767; ++id)
            j["databases"].push_back({{"name", "db" + std::to_string(id)}, {"dbid", id}});
        start(j.dump());
        testsupport::OdbcSession s;
        QVERIFY(s.connect(connection()).ok);
        const testsupport::OdbcResult r = s.exec("Select * From sysdatabases order by [DbId]");
        QVERIFY(r.ok);
        QCOMPARE(r.rows.size(), 32767);
        QCOMPARE(r.rows.last().first(), QString("db32767"));
    }

    void faults() {
        start(withFaults(
            "[{\"match\": \"USE MASTER\", \"times\": 1,"
            "  \"error\": {\"number\": 50000, \"severity\": 16, \"text\": \"injected\"}},"
            " {\"match\": \"CHECKTABLE('[dbo].[Entries]'\","
            "  \"error\": {\"number\": 8939, \"severity\": 16, \"text\": \"table broke\"}},"
            " {\"match\": \"select 'drop me'\", \"action\": \"drop\"}]"));
        testsupport::OdbcSession s;
        QVERIFY(s.connect(connection()).ok);
        testsupport::OdbcResult r = s.exec("USE MASTER");
        QVERIFY(!r.ok && r.hasNative(50000) && r.texts().contains("injected"));
        QVERIFY(s.exec("USE MASTER").ok); // "times": 1
        const QStringList st = repairStatements("Ledger");
        for (int i = 1; i < 4; ++i) {
            r = s.exec(st[i]);
            QVERIFY2(r.ok || r.hasNative(8912), qPrintable(st[i]));
        }
        r = s.exec(st[4]);
        QVERIFY(!r.ok);
        QVERIFY(r.texts().contains("table broke"));
        QVERIFY(r.texts().contains("DBCC results for 'dbo.Accounts'.")); // the loop went on
        QVERIFY(s.exec(st[5]).ok);
        QVERIFY(!s.exec("select 'drop me'").ok);
        QVERIFY(!s.exec("select 1").ok);                   // the connection is gone
        QVERIFY(loggedSql().contains("select 'drop me'")); // logged although never answered
    }

    void attentionCancelsADelay() {
        const quint16 port = start(withFaults(R"([{"match": "DBCC CHECKDB", "delay_ms": 20000}])"));
        testsupport::RawTdsClient c(port);
        c.send(testsupport::RawTdsClient::prelogin());
        c.readReply();
        c.send(testsupport::RawTdsClient::login7("sa", kPassword, "master", false));
        QVERIFY(!c.readReply().isEmpty());
        QElapsedTimer t;
        t.start();
        c.send(testsupport::RawTdsClient::batch("DBCC CHECKDB('Sales')"));
        QTest::qWait(200);
        {
            // The delay must not hold the shared state: others keep working meanwhile.
            testsupport::OdbcSession other;
            QVERIFY(other.connect(connection()).ok);
            QVERIFY(other.exec("USE Sales").ok);
        }
        c.send(testsupport::RawTdsClient::packet(0x06, {}));
        // The held request's own reply, a DONE with DONE_ERROR, then the acknowledgement.
        const auto reply = testsupport::RawTdsClient::tokens(c.readReply());
        QCOMPARE(reply.size(), 1);
        QCOMPARE(reply[0].status, quint16(0x02));
        const auto tokens = testsupport::RawTdsClient::tokens(c.readReply());
        QCOMPARE(tokens.size(), 1);
        QCOMPARE(tokens[0].status, quint16(0x20));
        QVERIFY(t.elapsed() < 10000);
        c.send(testsupport::RawTdsClient::batch("USE Sales"));
        QVERIFY(testsupport::RawTdsClient::tokens(c.readReply()).last().status == 0);
    }

    void fiftyConcurrentClients() {
        start();
        std::vector<std::thread> threads;
        std::atomic<int> ok{0};
        for (int i = 0; i < 50; ++i)
            threads.emplace_back([&, i] {
                testsupport::OdbcSession s;
                if (!s.connect(connection()).ok)
                    return;
                const testsupport::OdbcResult r =
                    s.exec(i % 2 ? "Select * From sysdatabases order by [DbId]" : "USE Sales");
                if (r.ok && s.exec("select @@spid").ok)
                    ++ok;
            });
        for (auto& t : threads)
            t.join();
        QCOMPARE(ok.load(), 50);
    }

    void programCommandLine() {
        const QString program = qEnvironmentVariable("VELKARO_BINARY_DIR") + "/standin/sqlstandin";
        const QString demo =
            qEnvironmentVariable("VELKARO_SOURCE_DIR") + "/standin/scenarios/demo.json";
        QTemporaryDir dir;
        QProcess p;
        p.start(program, {"--listen", "127.0.0.1:0", "--browser", "127.0.0.1:0", "--scenario", demo,
                          "--log", dir.filePath("log.jsonl")});
        QVERIFY(p.waitForReadyRead(5000));
        while (p.canReadLine() == false || QString(p.peek(200)).count('\n') < 2)
            QVERIFY(p.waitForReadyRead(5000));
        const QString tds = QString::fromUtf8(p.readLine()).trimmed();
        const QString browser = QString::fromUtf8(p.readLine()).trimmed();
        QVERIFY2(tds.startsWith("tds 127.0.0.1:") && browser.startsWith("browser 127.0.0.1:"),
                 qPrintable(tds));
        const quint16 port = tds.section(':', 1).toUShort();
        QFile file(demo);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto scenario = nlohmann::json::parse(file.readAll().toStdString());
        const QString password =
            QString::fromStdString(scenario["logins"][0]["password"].get<std::string>());
        testsupport::OdbcSession s;
        QVERIFY(s.connect(testsupport::OdbcSession::connectionString(port, "sa", password)).ok);
        QVERIFY(s.exec("USE MASTER").ok);

        // SSRP: the instance query names the TDS port.
        const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(browser.section(':', 1).toUShort());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(udp,
                 "\x04"
                 "DEMO",
                 6, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd pf{udp, POLLIN, 0};
        QVERIFY(::poll(&pf, 1, 3000) == 1);
        char buf[2048];
        const ssize_t n = ::recv(udp, buf, sizeof buf, 0);
        ::close(udp);
        QVERIFY(QByteArray(buf + 3, int(n) - 3)
                    .contains(("tcp;" + QString::number(port) + ";;").toUtf8()));

        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QFile logFile(dir.filePath("log.jsonl"));
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        const QByteArray logged = logFile.readAll();
        QVERIFY(logged.contains(R"("sql":"USE MASTER")"));
        QVERIFY(!logged.contains(password.toUtf8()));
    }

    void programRejectsBadInput_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << "unknown argument";
        QTest::newRow("bad endpoint") << QStringList{"--listen", "nowhere"} << "HOST:PORT";
        QTest::newRow("missing scenario")
            << QStringList{"--scenario", "/nonexistent.json"} << "cannot read";
        QTest::newRow("remote without leave") << QStringList{"--listen", "0.0.0.0:0"} << "loopback";
    }
    void programRejectsBadInput() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QProcess p;
        p.start(qEnvironmentVariable("VELKARO_BINARY_DIR") + "/standin/sqlstandin", args);
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY2(QString::fromUtf8(p.readAllStandardError()).contains(message),
                 qPrintable(message));
    }
};

QTEST_GUILESS_MAIN(TestStandInClients)
#include "tst_standinclients.moc"
