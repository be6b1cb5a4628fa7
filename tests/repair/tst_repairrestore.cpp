// The restore after a lost link, against the stand-in through the real driver: while the
// server answers that another session still holds the single-user database, it is sent
// again, up to its time limit.
#include "repair/RepairRun.h"
#include "serveraccess/Connection.h"
#include "serveraccess/ConnectionSetup.h"
#include "serveraccess/OdbcEnvironment.h"
#include "standin/StandIn.h"
#include "window/ReportDetails.h"

#include <QtTest>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

const char* const Password = "Restore-pw-1";

// The link drops during CHECKDB; the multi-user statement then meets the old session
// `held` times (-1: for ever), by injected errors: the stand-in's own rollback of the cut
// session is set to none, so only the count given here holds the database.
std::string scenario(int held) {
    json hold = {{"match", "ALTER DATABASE [Fragile] SET MULTI_USER"},
                 {"error",
                  {{"number", 5064},
                   {"severity", 16},
                   {"text", "Changes to the state or options of database 'Fragile' cannot be "
                            "made at this time. The database is in single-user mode, and a "
                            "user is currently connected to it."}}}};
    if (held > 0)
        hold["times"] = held;
    return json{{"server", {{"version", "16.0.1000.6"}, {"rollback_ms", 0}}},
                {"logins", {{{"name", "sa"}, {"password", Password}}}},
                {"databases", {{{"name", "Fragile"}, {"dbid", 5}, {"tables", {"Parts"}}}}},
                {"faults", {{{"match", "DBCC CHECKDB('Fragile'"}, {"action", "drop"}}, hold}}}
        .dump();
}

// The link drops during CHECKDB and nothing is injected after: the stand-in keeps the cut
// session, holding the database, for its rollback time (-1: for ever).
std::string lingering(int rollbackMs) {
    return json{{"server", {{"version", "16.0.1000.6"}, {"rollback_ms", rollbackMs}}},
                {"logins", {{{"name", "sa"}, {"password", Password}}}},
                {"databases",
                 {{{"name", "Fragile"}, {"dbid", 5}, {"check_ms", 400}, {"tables", {"Parts"}}}}},
                {"faults", {{{"match", "DBCC CHECKDB('Fragile'"}, {"action", "drop"}}}}}
        .dump();
}

} // namespace

class TestRepairRestore : public QObject {
    Q_OBJECT

    serveraccess::OdbcEnvironment odbc;

    struct Outcome {
        repair::RepairReport report;
        int waitingCalls = 0;
        std::optional<std::string> access;
    };

    Outcome repairFragile(int held, std::chrono::milliseconds limit) {
        return repair(scenario(held), limit);
    }

    Outcome repair(const std::string& scenarioJson, std::chrono::milliseconds limit) {
        standin::StandIn server(scenarioJson, standin::Options{});
        server.start();
        const QString text = serveraccess::sqlAuthConnectionString(
            QStringLiteral("127.0.0.1,%1").arg(server.tdsPort()), QStringLiteral("master"),
            QStringLiteral("sa"), QString::fromLatin1(Password));
        serveraccess::Connection connection;
        if (!serveraccess::reopenConnection(connection, text))
            qFatal("cannot connect to the stand-in");
        Outcome out;
        repair::RepairRun::Hooks hooks;
        hooks.connectAgain = [text] {
            auto again = std::make_unique<serveraccess::Connection>();
            serveraccess::openWith(*again, text);
            return again;
        };
        hooks.waitingForOtherSession = [&out] { ++out.waitingCalls; };
        hooks.restoreWaitLimit = limit;
        out.report = repair::RepairRun(connection, QStringLiteral("Fragile"), hooks).run();
        out.access = server.userAccess("Fragile");
        return out;
    }

  private slots:
    // The old session lets go after two tries: the third brings the database back.
    void waitsOutTheOtherSession() {
        const Outcome o = repairFragile(2, std::chrono::seconds(60));
        QCOMPARE(o.report.outcome, repair::RepairOutcome::Failed);
        QCOMPARE(o.report.mayBeSingleUser, false);
        QCOMPARE(o.report.restoreTries, 3);
        QCOMPARE(o.waitingCalls, 1);
        QCOMPARE(o.access, std::optional<std::string>("MULTI_USER"));
        const repair::StatementRecord& last = o.report.statements.back();
        QCOMPARE(last.purpose, repair::StatementRecord::Purpose::Restore);
        QCOMPARE(last.sql, QStringLiteral("ALTER DATABASE [Fragile] SET MULTI_USER"));
        QCOMPARE(last.result, repair::StatementRecord::Result::Ok);
    }

    // A session that never goes: the run gives up at its limit, with the undo statement.
    void givesUpAtItsLimit() {
        QElapsedTimer clock;
        clock.start();
        const Outcome o = repairFragile(-1, std::chrono::seconds(2));
        QVERIFY2(clock.elapsed() < 30000, "the limit was not kept");
        QCOMPARE(o.report.mayBeSingleUser, true);
        QVERIFY2(o.report.restoreTries >= 2, qPrintable(QString::number(o.report.restoreTries)));
        QCOMPARE(o.waitingCalls, 1);
        QCOMPARE(o.report.undoStatement, QStringLiteral("ALTER DATABASE [Fragile] SET MULTI_USER"));
        QVERIFY2(o.report.restoreError.contains(QStringLiteral("single-user mode")),
                 qPrintable(o.report.restoreError));
        QCOMPARE(o.access, std::optional<std::string>("SINGLE_USER"));
    }

    // The same through the stand-in's own rollback of the cut session: one that takes 5 s is
    // waited out; one that never ends makes the run give up at its (short) limit.
    void waitsForTheRollback_data() {
        QTest::addColumn<int>("rollbackMs");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<bool>("restored");
        QTest::newRow("5 s rollback") << 5000 << 60000 << true;
        QTest::newRow("never ends") << -1 << 2000 << false;
    }
    void waitsForTheRollback() {
        QFETCH(int, rollbackMs);
        QFETCH(int, limitMs);
        QFETCH(bool, restored);
        const Outcome o = repair(lingering(rollbackMs), std::chrono::milliseconds(limitMs));
        QCOMPARE(o.report.outcome, repair::RepairOutcome::Failed);
        QCOMPARE(o.report.mayBeSingleUser, !restored);
        QCOMPARE(o.waitingCalls, 1);
        // Half a second apart: a 5 s rollback takes several, a 2 s limit a few.
        QVERIFY2(o.report.restoreTries >= 3, qPrintable(QString::number(o.report.restoreTries)));
        const repair::StatementRecord& last = o.report.statements.back();
        QCOMPARE(last.purpose, repair::StatementRecord::Purpose::Restore);
        QCOMPARE(last.sql, QStringLiteral("ALTER DATABASE [Fragile] SET MULTI_USER"));
        if (restored) {
            QCOMPARE(last.result, repair::StatementRecord::Result::Ok);
            QCOMPARE(o.access, std::optional<std::string>("MULTI_USER"));
        } else {
            QCOMPARE(o.report.undoStatement,
                     QStringLiteral("ALTER DATABASE [Fragile] SET MULTI_USER"));
            QVERIFY2(o.report.restoreError.contains(QStringLiteral("single-user mode")),
                     qPrintable(o.report.restoreError));
            // What the operator reads under "显示详情...": the statement to send by hand.
            const QString details = window::details::repair(o.report);
            QVERIFY2(details.contains(QStringLiteral("ALTER DATABASE [Fragile] SET MULTI_USER")),
                     qPrintable(details));
            QCOMPARE(o.access, std::optional<std::string>("SINGLE_USER"));
        }
    }

    // A failure of the tool's own between two statements (here: out of memory as CHECKDB
    // starts) ends in a failed run with the database back in multi-user mode, not in a
    // dead program.
    void ownFailureMidRun() {
        standin::StandIn server(
            json{{"server", {{"version", "16.0.1000.6"}}},
                 {"logins", {{{"name", "sa"}, {"password", Password}}}},
                 {"databases", {{{"name", "Fragile"}, {"dbid", 5}, {"tables", {"Parts"}}}}}}
                .dump(),
            standin::Options{});
        server.start();
        serveraccess::Connection connection;
        QVERIFY(serveraccess::reopenConnection(
            connection,
            serveraccess::sqlAuthConnectionString(
                QStringLiteral("127.0.0.1,%1").arg(server.tdsPort()), QStringLiteral("master"),
                QStringLiteral("sa"), QString::fromLatin1(Password))));
        repair::RepairRun::Hooks hooks;
        hooks.stepStarted = [](repair::RepairStep step) {
            if (step == repair::RepairStep::CheckDatabase)
                throw std::bad_alloc();
        };
        const repair::RepairReport report =
            repair::RepairRun(connection, QStringLiteral("Fragile"), hooks).run();
        QCOMPARE(report.outcome, repair::RepairOutcome::Failed);
        QCOMPARE(report.toolError, QStringLiteral("std::bad_alloc"));
        QCOMPARE(report.mayBeSingleUser, false);
        QStringList sent;
        for (const repair::StatementRecord& s : report.statements)
            sent << s.sql;
        QCOMPARE(sent,
                 (QStringList{"USE MASTER", "ALTER DATABASE [Fragile] SET SINGLE_USER WITH NO_WAIT",
                              "ALTER DATABASE [Fragile] SET MULTI_USER"}));
        QCOMPARE(server.userAccess("Fragile"), std::optional<std::string>("MULTI_USER"));
    }
};

QTEST_GUILESS_MAIN(TestRepairRestore)
#include "tst_repairrestore.moc"
