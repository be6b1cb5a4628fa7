// Who is connected and what they run, as a second connection sees it through the real
// FreeTDS driver: the session views, a DBCC check's progress while it takes its time, and
// attentions (the driver's SQLCancel and the raw client's bytes) that end it.

#include "standin/StandIn.h"
#include "testsupport/OdbcSession.h"
#include "testsupport/RawTdsClient.h"

#include <QtTest>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <future>

namespace {

const char* const kPassword = "Sessions-pw1";

const std::string kScenario = R"({
  "server": {"host": "TESTHOST", "version": "16.0"},
  "logins": [{"name": "sa", "password": "Sessions-pw1"}],
  "databases": [
    {"name": "Sales", "dbid": 5, "tables": ["Orders", "Customers"]},
    {"name": "Ledger", "dbid": 6, "tables": [{"name": "Entries", "damage": "repairable"}]},
    {"name": "Busy", "dbid": 7, "tables": ["Queue"],
     "users": [{"login": "app_user", "host": "WS-07", "program": "Payroll",
                "login_time": "2026-12-16T08:30:00"}]}
  ]
})";

// The scenario with one change at a JSON pointer, e.g. "/databases/0/check_ms".
std::string with(const std::string& pointer, const nlohmann::json& value,
                 const std::string& scenario = kScenario) {
    auto j = nlohmann::json::parse(scenario);
    j[nlohmann::json::json_pointer(pointer)] = value;
    return j.dump();
}

QString padded(const QString& text, int width) {
    return text + QString(width - text.size(), ' ');
}

// The reply to an attention, byte for byte: one DONE with DONE_ATTN only, CurCmd 0xFD as a
// real server sends it, no row count (TDS 7.2+ layout).
const QByteArray kAttentionAck = QByteArray::fromHex("fd2000fd000000000000000000");

// sp_executesql (procedure id 10) as an RPC request, the statement its one NVARCHAR
// parameter, as clients that send every statement as RPC do (TDS 7.2+ layout).
QByteArray executeSql(const QString& sql) {
    QByteArray p("\x16\x00\x00\x00\x12\x00\x00\x00\x02\x00", 10);
    p.append(QByteArray(8, '\0')).append("\x01\x00\x00\x00", 4);
    p.append("\xff\xff\x0a\x00\x00\x00", 6);                  // procedure 10, no option flags
    p.append("\x00\x00\xe7\x40\x1f\x09\x04\xd0\x00\x34", 10); // unnamed NVARCHAR(4000)
    const int bytes = int(sql.size()) * 2;
    p.append(char(bytes & 0xFF)).append(char(bytes >> 8));
    for (QChar c : sql)
        p.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return testsupport::RawTdsClient::packet(0x03, p);
}

} // namespace

class TestStandInSessions : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandIn> server;

    quint16 start(const std::string& scenario = kScenario) {
        server = std::make_unique<standin::StandIn>(scenario, standin::Options{});
        server->start();
        return server->tdsPort();
    }
    QString connection(const QString& extra = {}) {
        return testsupport::OdbcSession::connectionString(server->tdsPort(), "sa", kPassword) +
               extra;
    }
    static QString spidOf(testsupport::OdbcSession& s) {
        return s.exec("select @@spid").rows.value(0).value(0);
    }

    // Waits until some session runs a DBCC phase; its rows of sys.dm_exec_requests.
    QVector<QStringList> waitForCheck(testsupport::OdbcSession& watcher) {
        for (int i = 0; i < 500; ++i) {
            const testsupport::OdbcResult r = watcher.exec(
                "SELECT session_id, command, percent_complete FROM sys.dm_exec_requests");
            QVector<QStringList> checks;
            for (const QStringList& row : r.rows)
                if (row.value(1).startsWith("DBCC "))
                    checks << row;
            if (!checks.isEmpty())
                return checks;
            QTest::qWait(20);
        }
        return {};
    }
    void loginRaw(testsupport::RawTdsClient& c) {
        QVERIFY(c.send(testsupport::RawTdsClient::prelogin()));
        QVERIFY(!c.readReply().isEmpty());
        QVERIFY(c.send(testsupport::RawTdsClient::login7("sa", kPassword, "master", false)));
        QVERIFY(!c.readReply().isEmpty());
    }

  private slots:
    void cleanup() { server.reset(); }

    // The three queries the tool makes over a second connection, on every version: where a
    // view does not exist yet the server says 208, where a column does not, 207.
    void viewsByVersion_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("dynamicViews");
        QTest::addColumn<bool>("sessionDatabase");
        QTest::newRow("2000") << "8.00.2039" << false << false;
        QTest::newRow("2005") << "9.00.5000.00" << true << false;
        QTest::newRow("2008 R2") << "10.50.6000.34" << true << false;
        QTest::newRow("2012") << "11.0.2100.60" << true << true;
        QTest::newRow("2022") << "16.0.1000.6" << true << true;
    }
    void viewsByVersion() {
        QFETCH(QString, version);
        QFETCH(bool, dynamicViews);
        QFETCH(bool, sessionDatabase);
        start(with("/server/version", version.toStdString()));
        testsupport::OdbcSession s;
        QVERIFY(s.connect(connection("APP=SQL Velkaro;")).ok);
        const QString spid = spidOf(s);

        // FreeTDS sends its process id as LOGIN7's ClientPID and APP= as AppName.
        testsupport::OdbcResult r =
            s.exec(QString("SELECT session_id FROM sys.dm_exec_sessions WHERE "
                           "host_process_id = %1 AND program_name = N'SQL Velkaro'")
                       .arg(::getpid()));
        QCOMPARE(r.ok, dynamicViews);
        if (dynamicViews)
            QCOMPARE(r.rows, QVector<QStringList>{{spid}});
        else
            QVERIFY2(r.texts().contains("Invalid object name 'sys.dm_exec_sessions'."),
                     qPrintable(r.texts()));

        r = s.exec("SELECT command, percent_complete, start_time FROM sys.dm_exec_requests "
                   "WHERE session_id = " +
                   spid);
        QCOMPARE(r.ok, dynamicViews);
        QCOMPARE(r.hasNative(208), !dynamicViews);
        if (dynamicViews) // the query itself is running
            QCOMPARE(r.rows.value(0).value(0), QString("SELECT"));

        r = s.exec("select database_id from sys.dm_exec_sessions where session_id = @@SPID");
        if (sessionDatabase)
            QCOMPARE(r.rows, QVector<QStringList>{{"1"}}); // master
        else
            QVERIFY2(r.hasNative(dynamicViews ? 207 : 208), qPrintable(r.texts()));

        // Every version has sysprocesses; its text columns are nchar, padded with blanks.
        r = s.exec("SELECT spid, loginame, hostname, program_name, login_time FROM "
                   "master.dbo.sysprocesses WHERE dbid = DB_ID(N'Busy')");
        QVERIFY2(r.ok, qPrintable(r.texts()));
        QCOMPARE(r.rows,
                 QVector<QStringList>({{"100", padded("app_user", 128), padded("WS-07", 128),
                                        padded("Payroll", 128), "2026-12-16 08:30:00.000"}}));
    }

    // Real sessions show what their client said in LOGIN7; other users of the scenario show
    // what the scenario gives them.
    void sessionsShowWhoIsConnected() {
        start(with("/databases/2/users/1", {{"login", "clerk"}}));
        testsupport::OdbcSession tool, other;
        QVERIFY(tool.connect(connection("APP=SQL Velkaro;")).ok);
        QVERIFY(other.connect(connection("APP=Payroll Export;WSID=WS-TEST;Database=Sales;")).ok);
        const QString otherSpid = spidOf(other);
        const testsupport::OdbcResult r = tool.exec(
            "SELECT session_id, login_name, host_name, program_name, host_process_id, status, "
            "database_id FROM sys.dm_exec_sessions WHERE session_id <> @@SPID ORDER BY 1");
        QVERIFY2(r.ok, qPrintable(r.texts()));
        QCOMPARE(r.rows.size(), 3);
        QCOMPARE(r.rows[0], QStringList({otherSpid, "sa", "WS-TEST", "Payroll Export",
                                         QString::number(::getpid()), "sleeping", "5"}));
        QCOMPARE(r.rows[1].mid(0, 4), QStringList({"100", "app_user", "WS-07", "Payroll"}));
        QCOMPARE(r.rows[2].value(1), QString("clerk"));
        QCOMPARE(r.rows[2].value(2), QString("WS-02")); // the second user's default host
        QCOMPARE(r.rows[2].value(6), QString("7"));
    }

    // A check that takes its time shows in sys.dm_exec_requests meanwhile: its phase, a
    // percentage that advances, when it started and where.
    void checksShowProgress_data() {
        QTest::addColumn<QString>("pointer");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("phases");
        QTest::newRow("CHECKDB") << "/databases/0/check_ms"
                                 << "DBCC CHECKDB('Sales')"
                                 << QStringList{"DBCC ALLOC CHECK", "DBCC TABLE CHECK"};
        QTest::newRow("CHECKTABLE")
            << "/databases/0/tables/0"
            << "USE Sales DBCC CHECKTABLE('Orders')" << QStringList{"DBCC TABLE CHECK"};
    }
    void checksShowProgress() {
        QFETCH(QString, pointer);
        QFETCH(QString, sql);
        QFETCH(QStringList, phases);
        const nlohmann::json value = pointer.endsWith("check_ms")
                                         ? nlohmann::json(1500)
                                         : nlohmann::json{{"name", "Orders"}, {"check_ms", 1500}};
        start(with(pointer.toStdString(), value));
        testsupport::OdbcSession checker, watcher;
        QVERIFY(checker.connect(connection()).ok);
        QVERIFY(watcher.connect(connection()).ok);
        const QString spid = spidOf(checker);
        auto running = std::async(std::launch::async, [&] { return checker.exec(sql); });

        QStringList seenPhases, starts;
        QVector<double> percents;
        for (;;) {
            const testsupport::OdbcResult r =
                watcher.exec("SELECT command, percent_complete, start_time, status, database_id "
                             "FROM sys.dm_exec_requests WHERE session_id = " +
                             spid);
            QVERIFY2(r.ok, qPrintable(r.texts()));
            if (r.rows.isEmpty() || !r.rows[0][0].startsWith("DBCC ")) {
                if (running.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready)
                    break;
                continue; // not started yet, or done
            }
            const QStringList& row = r.rows[0];
            if (!seenPhases.contains(row[0]))
                seenPhases << row[0];
            percents << row[1].toDouble();
            starts << row[2];
            QCOMPARE(row.mid(3), QStringList({"running", "5"}));
            QTest::qWait(50);
        }
        const testsupport::OdbcResult done = running.get();
        QVERIFY2(done.ok, qPrintable(done.texts()));
        QCOMPARE(seenPhases, phases);
        QVERIFY(std::is_sorted(percents.begin(), percents.end()));
        QVERIFY2(QSet<double>(percents.begin(), percents.end()).size() >= 3,
                 "fewer than three different percentages");
        QCOMPARE(QSet<QString>(starts.begin(), starts.end()).size(), 1);
        // Once done, only the watcher's own request is left.
        QCOMPARE(watcher.exec("SELECT session_id FROM sys.dm_exec_requests").rows,
                 QVector<QStringList>{{spidOf(watcher)}});
    }

    // During sp_msforeachtable the request's sql_handle names the dynamic batch of the table
    // being checked, and sys.dm_exec_sql_text gives its text; the database's tables and
    // schemas are readable from master until another session holds it in single-user mode.
    void perTableChecksShowTheirText() {
        auto j = nlohmann::json::parse(kScenario);
        j["databases"][0]["tables"] = {
            {{"name", "Orders"}, {"check_ms", 800}},
            {{"schema", "crm"}, {"name", "Cust]omers"}, {"check_ms", 800}}};
        start(j.dump());
        testsupport::OdbcSession checker, watcher;
        QVERIFY(checker.connect(connection()).ok);
        QVERIFY(watcher.connect(connection()).ok);

        testsupport::OdbcResult r =
            watcher.exec("SELECT schema_id, name FROM [Sales].sys.tables WHERE is_ms_shipped = 0 "
                         "ORDER BY object_id");
        QVERIFY2(r.ok, qPrintable(r.texts()));
        QCOMPARE(r.rows, (QVector<QStringList>{{"1", "Orders"}, {"5", "Cust]omers"}}));
        r = watcher.exec("SELECT schema_id, name FROM [Sales].sys.schemas");
        QVERIFY2(r.ok, qPrintable(r.texts()));
        QCOMPARE(r.rows, (QVector<QStringList>{{"1", "dbo"},
                                               {"2", "guest"},
                                               {"3", "INFORMATION_SCHEMA"},
                                               {"4", "sys"},
                                               {"5", "crm"}}));

        const QString spid = spidOf(checker);
        QVERIFY(checker.exec("ALTER DATABASE Sales SET SINGLE_USER WITH NO_WAIT").ok);
        auto running = std::async(std::launch::async, [&] {
            return checker.exec("USE Sales exec sp_msforeachtable "
                                "'DBCC CHECKTABLE(N''?'',REPAIR_REBUILD)'");
        });
        QStringList texts;
        while (running.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            r = watcher.exec("SELECT sql_handle FROM sys.dm_exec_requests WHERE session_id = " +
                             spid);
            QVERIFY2(r.ok, qPrintable(r.texts()));
            if (r.rows.isEmpty() || r.rows[0][0].isEmpty())
                continue;
            QCOMPARE(r.rows[0][0].size(), 40); // 20 bytes as hex
            r = watcher.exec("SELECT text FROM sys.dm_exec_sql_text(0x" + r.rows[0][0] + ")");
            QVERIFY2(r.ok, qPrintable(r.texts()));
            if (!r.rows.isEmpty() && !texts.contains(r.rows[0][0]))
                texts << r.rows[0][0];
        }
        const testsupport::OdbcResult done = running.get();
        QVERIFY2(done.ok, qPrintable(done.texts()));
        QVERIFY2(texts.contains("DBCC CHECKTABLE(N'[dbo].[Orders]',REPAIR_REBUILD)"),
                 qPrintable(texts.join(" | ")));
        QVERIFY2(texts.contains("DBCC CHECKTABLE(N'[crm].[Cust]]omers]',REPAIR_REBUILD)"),
                 qPrintable(texts.join(" | ")));
        // A handle the server does not know: no row.
        r = watcher.exec("SELECT text FROM sys.dm_exec_sql_text(0x0200000000)");
        QVERIFY2(r.ok, qPrintable(r.texts()));
        QVERIFY(r.rows.isEmpty());

        // In single-user mode with the checker inside, the catalogue is closed to others.
        r = watcher.exec("SELECT name FROM [Sales].sys.tables");
        QVERIFY(!r.ok);
        QVERIFY2(r.hasNative(924), qPrintable(r.texts()));
    }

    // The driver's cancel from another thread (SQLCancel sends the attention) ends the check
    // before it repaired anything, and the session goes on.
    void cancelThroughTheDriver_data() {
        QTest::addColumn<QString>("pointer");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("recheck"); // a check the scenario does not slow down
        QTest::newRow("CHECKDB") << "/databases/1/check_ms"
                                 << "DBCC CHECKDB('Ledger', REPAIR_REBUILD)"
                                 << "USE Ledger DBCC CHECKTABLE('Entries') WITH NO_INFOMSGS";
        QTest::newRow("a table in sp_msforeachtable")
            << "/databases/1/tables/0/check_ms"
            << "USE Ledger exec sp_msforeachtable 'DBCC CHECKTABLE(''?'',REPAIR_REBUILD)'"
            << "DBCC CHECKDB('Ledger') WITH NO_INFOMSGS";
    }
    void cancelThroughTheDriver() {
        QFETCH(QString, pointer);
        QFETCH(QString, sql);
        QFETCH(QString, recheck);
        start(with(pointer.toStdString(), 60000));
        testsupport::OdbcSession checker, watcher;
        QVERIFY(checker.connect(connection()).ok);
        QVERIFY(watcher.connect(connection()).ok);
        QVERIFY(checker.exec("ALTER DATABASE Ledger SET SINGLE_USER").ok);
        auto running = std::async(std::launch::async, [&] { return checker.exec(sql); });
        QVERIFY(!waitForCheck(watcher).isEmpty());
        QVERIFY(checker.cancel());
        const testsupport::OdbcResult cancelled = running.get();
        QVERIFY(!cancelled.ok);
        QVERIFY2(
            std::any_of(cancelled.diagnostics.begin(), cancelled.diagnostics.end(),
                        [](const testsupport::OdbcDiagnostic& d) { return d.state == "HY008"; }),
            qPrintable(cancelled.texts()));
        // Nothing was repaired, and the connection serves the next statement.
        const testsupport::OdbcResult again = checker.exec(recheck);
        QVERIFY2(again.texts().contains(
                     "found 0 allocation errors and 1 consistency errors in table 'Entries'"),
                 qPrintable(again.texts()));
    }

    // The acknowledgement on the wire: during a running check, after a request already
    // ended, and inside full TLS.
    void attentionAcknowledgement_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("encryption");
        QTest::newRow("during a check") << true << "";
        QTest::newRow("after the request ended") << false << "";
        QTest::newRow("during a check, fully encrypted") << true << "required";
    }
    void attentionAcknowledgement() {
        QFETCH(bool, running);
        QFETCH(QString, encryption);
        std::string scenario = with("/databases/0/check_ms", 60000);
        if (!encryption.isEmpty())
            scenario = with("/server/encryption", encryption.toStdString(), scenario);
        testsupport::RawTdsClient c(start(scenario));
        if (encryption.isEmpty()) {
            loginRaw(c);
        } else {
            QVERIFY(c.send(testsupport::RawTdsClient::prelogin(0x00)));
            QCOMPARE(testsupport::RawTdsClient::preloginEncryption(c.readReply()), quint8(0x03));
            QVERIFY(c.startTls(false));
            QVERIFY(c.send(testsupport::RawTdsClient::login7("sa", kPassword, "master", false)));
            QVERIFY(!c.readReply().isEmpty());
        }
        if (running) {
            testsupport::OdbcSession watcher;
            QVERIFY(watcher.connect(connection()).ok);
            QVERIFY(c.send(testsupport::RawTdsClient::batch("DBCC CHECKDB('Sales')")));
            QVERIFY(!waitForCheck(watcher).isEmpty());
        } else {
            QVERIFY(c.send(testsupport::RawTdsClient::batch("USE Sales")));
            QCOMPARE(testsupport::RawTdsClient::tokens(c.readReply()).last().status, quint16(0));
        }
        QVERIFY(c.send(testsupport::RawTdsClient::packet(0x06, {})));
        // The check's own reply comes first, a DONE with DONE_ERROR (it had written
        // nothing yet); then the acknowledgement in a message of its own.
        if (running)
            QCOMPARE(c.readReply().toHex(), QByteArray("fd020000000000000000000000"));
        QCOMPARE(c.readReply().toHex(), kAttentionAck.toHex());
        QVERIFY(c.send(testsupport::RawTdsClient::batch("USE master")));
        QCOMPARE(testsupport::RawTdsClient::tokens(c.readReply()).last().status, quint16(0));
    }

    // A request a fault holds before it sent anything, cancelled: read message by message as
    // a client that takes the first message after its attention for the request's reply,
    // that reply is a DONE with DONE_ERROR and the command of what was stopped, and the
    // acknowledgement is the next message.
    void attentionBeforeAnyOutput_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("batch") << testsupport::RawTdsClient::batch("SELECT 'held back'")
                               << QByteArray("fd020000000000000000000000");
        QTest::newRow("sp_executesql")
            << executeSql("SELECT 'held back'") << QByteArray("fd0200e0000000000000000000");
    }
    void attentionBeforeAnyOutput() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        testsupport::RawTdsClient c(start(with(
            "/faults", nlohmann::json::parse(R"([{"match": "held back", "delay_ms": 60000}])"))));
        loginRaw(c);
        QVERIFY(c.send(request));
        QVERIFY(c.send(testsupport::RawTdsClient::packet(0x06, {})));
        QCOMPARE(c.readReply().toHex(), reply);
        QCOMPARE(c.readReply().toHex(), kAttentionAck.toHex());
        QVERIFY(c.send(testsupport::RawTdsClient::batch("USE master")));
        QCOMPARE(testsupport::RawTdsClient::tokens(c.readReply()).last().status, quint16(0));
    }
};

QTEST_GUILESS_MAIN(TestStandInSessions)
#include "tst_standinsessions.moc"
