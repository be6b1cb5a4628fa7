// A session whose link goes while a statement that changes data runs: the stand-in keeps it,
// holding its database, while it "rolls back" (the scenario's time, 2 s unless given), as a
// real server does; one cut off in a statement that changes nothing goes at once. Seen
// through the real driver from a second session: sysprocesses and what the database allows.

#include "standin/StandIn.h"
#include "testsupport/OdbcSession.h"
#include "testsupport/RawTdsClient.h"

#include <QtTest>
#include <nlohmann/json.hpp>

#include <memory>

namespace {

const char* const Password = "Lost-pw-1";

// Fragile (dbid 5) with a check of each kind that takes long enough to be cut off.
nlohmann::json scenario(const std::string& access) {
    return {{"server", {{"version", "16.0.1000.6"}}},
            {"logins", {{{"name", "sa"}, {"password", Password}}}},
            {"databases",
             {{{"name", "Fragile"},
               {"dbid", 5},
               {"access", access},
               {"check_ms", 30000},
               {"tables", {{{"name", "Parts"}, {"check_ms", 30000}}}}}}}};
}

struct Row {
    QString spid, cmd, status, dbid;
};

} // namespace

class TestLostSessions : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandIn> server;
    std::unique_ptr<testsupport::OdbcSession> watcher;

    // The other sessions as sysprocesses shows them, blanks trimmed.
    QVector<Row> others() {
        const testsupport::OdbcResult r =
            watcher->exec("SELECT spid, cmd, status, dbid FROM master.dbo.sysprocesses WHERE "
                          "spid <> @@SPID");
        QVector<Row> rows;
        for (const QStringList& x : r.rows)
            rows.push_back({x[0].trimmed(), x[1].trimmed(), x[2].trimmed(), x[3].trimmed()});
        return rows;
    }
    std::optional<Row> row(const QString& spid) {
        for (const Row& r : others())
            if (r.spid == spid)
                return r;
        return std::nullopt;
    }

    // Logs a raw client in, sends the batch and, once the server is at it, drops the link.
    // The session's id.
    QString cutOff(const QString& sql) {
        auto client = std::make_unique<testsupport::RawTdsClient>(server->tdsPort());
        if (!client->send(testsupport::RawTdsClient::prelogin()) || client->readReply().isEmpty() ||
            !client->send(testsupport::RawTdsClient::login7("sa", Password, "master", false)) ||
            client->readReply().isEmpty() || !client->send(testsupport::RawTdsClient::batch(sql)))
            return {};
        QString spid;
        for (int i = 0; i < 250 && spid.isEmpty(); ++i) {
            for (const Row& r : others())
                if (r.cmd != "AWAITING COMMAND")
                    spid = r.spid;
            if (spid.isEmpty())
                QTest::qWait(20);
        }
        client.reset();
        return spid;
    }

    void start(const nlohmann::json& scenario) {
        server = std::make_unique<standin::StandIn>(scenario.dump(), standin::Options{});
        server->start();
        watcher = std::make_unique<testsupport::OdbcSession>();
        QVERIFY(watcher
                    ->connect(testsupport::OdbcSession::connectionString(server->tdsPort(), "sa",
                                                                         Password))
                    .ok);
    }

  private slots:
    void cleanup() {
        watcher.reset();
        server.reset();
    }

    void cutOffInTheMiddle_data() {
        QTest::addColumn<QString>("access");
        QTest::addColumn<QString>("fault"); // what the batch waits on or drops at, if anything
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("probe"); // what the other session sends meanwhile
        QTest::addColumn<int>("refused");   // its error while the old session stays; 0: none
        QTest::newRow("CHECKDB with repair") << "SINGLE_USER"
                                             << ""
                                             << "DBCC CHECKDB('Fragile', REPAIR_REBUILD)"
                                             << "ALTER DATABASE [Fragile] SET MULTI_USER" << 5064;
        QTest::newRow("per-table checks with repair")
            << "SINGLE_USER"
            << ""
            << "Use [Fragile]\nexec sp_msforeachtable 'DBCC CHECKTABLE(N''?'',REPAIR_REBUILD)'"
            << "ALTER DATABASE [Fragile] SET MULTI_USER" << 5064;
        QTest::newRow("single-user switch under way")
            << "MULTI_USER"
            << "delay"
            << "ALTER DATABASE [Fragile] SET SINGLE_USER WITH NO_WAIT"
            << "ALTER DATABASE [Fragile] SET SINGLE_USER WITH NO_WAIT" << 5070;
        QTest::newRow("sp_dboption under way")
            << "MULTI_USER"
            << "delay"
            << "exec sp_dboption N'Fragile', 'single user', 'true'"
            << "ALTER DATABASE [Fragile] SET SINGLE_USER WITH NO_WAIT" << 5070;
        QTest::newRow("link dropped at CHECKDB")
            << "SINGLE_USER"
            << "drop"
            << "DBCC CHECKDB('Fragile', REPAIR_REBUILD)"
            << "ALTER DATABASE [Fragile] SET MULTI_USER" << 5064;
        QTest::newRow("check without repair") << "SINGLE_USER"
                                              << ""
                                              << "DBCC CHECKDB('Fragile')"
                                              << "ALTER DATABASE [Fragile] SET MULTI_USER" << 0;
        QTest::newRow("SELECT") << "SINGLE_USER"
                                << "delay"
                                << "SELECT name FROM master.dbo.sysdatabases"
                                << "ALTER DATABASE [Fragile] SET MULTI_USER" << 0;
    }
    void cutOffInTheMiddle() {
        QFETCH(QString, access);
        QFETCH(QString, fault);
        QFETCH(QString, sql);
        QFETCH(QString, probe);
        QFETCH(int, refused);
        nlohmann::json s = scenario(access.toStdString());
        if (fault == "delay") // once: the probe may send the same text
            s["faults"] = {{{"match", sql.toStdString()}, {"delay_ms", 30000}, {"times", 1}}};
        else if (fault == "drop")
            s["faults"] = {{{"match", sql.toStdString()}, {"action", "drop"}}};
        // sp_dboption is there up to 2008 R2.
        if (sql.contains("sp_dboption"))
            s["server"]["version"] = "10.50";
        start(s);
        if (fault == "drop") {
            // The server drops the link itself: nothing to wait for.
            auto client = std::make_unique<testsupport::RawTdsClient>(server->tdsPort());
            QVERIFY(client->send(testsupport::RawTdsClient::prelogin()));
            QVERIFY(!client->readReply().isEmpty());
            QVERIFY(
                client->send(testsupport::RawTdsClient::login7("sa", Password, "master", false)));
            QVERIFY(!client->readReply().isEmpty());
            QVERIFY(client->send(testsupport::RawTdsClient::batch(sql)));
            QVERIFY(client->closedByServer());
        } else {
            QVERIFY(!cutOff(sql).isEmpty());
        }

        if (refused == 0) {
            // It goes as soon as the server sees the link gone.
            QTRY_VERIFY_WITH_TIMEOUT(others().isEmpty(), 5000);
            const testsupport::OdbcResult r = watcher->exec(probe);
            QVERIFY2(r.ok, qPrintable(r.texts()));
            return;
        }
        // Being rolled back: KILLED/ROLLBACK in the database, which it still holds.
        // One reading per try: the session may go between two.
        std::optional<Row> held;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const auto rows = others();
                if (rows.size() == 1 && rows[0].cmd == "KILLED/ROLLBACK")
                    held = rows[0];
                return held.has_value();
            }(),
            5000);
        QCOMPARE(held->status, QString("rollback"));
        QCOMPARE(held->dbid, QString("5"));
        const testsupport::OdbcResult first = watcher->exec(probe);
        QVERIFY2(!first.ok && first.hasNative(refused), qPrintable(first.texts()));
        // Then it goes, and the database is free.
        QTRY_VERIFY_WITH_TIMEOUT(others().isEmpty(), 10000);
        const testsupport::OdbcResult later = watcher->exec(probe);
        QVERIFY2(later.ok, qPrintable(later.texts()));
    }

    // rollback_ms -1: the session never goes, and the database stays held.
    void aSessionThatNeverGoes() {
        nlohmann::json s = scenario("SINGLE_USER");
        s["server"]["rollback_ms"] = -1;
        start(s);
        const QString spid = cutOff("DBCC CHECKDB('Fragile', REPAIR_REBUILD)");
        QVERIFY(!spid.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(row(spid) && row(spid)->cmd == "KILLED/ROLLBACK", 5000);
        QTest::qWait(3000);
        QVERIFY(row(spid).has_value());
        const testsupport::OdbcResult r = watcher->exec("ALTER DATABASE [Fragile] SET MULTI_USER");
        QVERIFY2(r.hasNative(5064), qPrintable(r.texts()));
        QCOMPARE(server->userAccess("Fragile"), std::optional<std::string>("SINGLE_USER"));
    }
};

QTEST_GUILESS_MAIN(TestLostSessions)
#include "tst_lostsessions.moc"
