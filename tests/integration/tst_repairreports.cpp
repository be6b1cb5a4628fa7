// What the operator learns after each repair: the server's own words in the message's
// details, and one record per run in the repair history.

#include "app/VelkaroApplication.h"
#include "operations/BackgroundTask.h"
#include "operations/RepairHistory.h"
#include "serveraccess/Connection.h"
#include "testsupport/WindowFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTest>

using nlohmann::json;

namespace {

const char* const Password = "Very-secret-9";

std::string scenario() {
    return json{
        {"server", {{"version", "10.50.6000.34"}, {"report_repaired_errors", true}}},
        {"logins", {{{"name", "sa"}, {"password", Password}}}},
        {"databases",
         {{{"name", "Sales"}, {"dbid", 5}, {"tables", {"Orders"}}},
          {{"name", "Ledger"},
           {"dbid", 6},
           {"tables", {{{"name", "Entries"}, {"damage", "repairable"}}, "Accounts"}}},
          {{"name", "Archive"}, {"dbid", 7}, {"damage", "unrepairable"}, {"tables", {"Old"}}},
          {{"name", "Fragile"}, {"dbid", 8}, {"tables", {"Parts"}}},
          {{"name", "Journal"},
           {"dbid", 9},
           {"tables",
            {{{"name", "Lines"}, {"damage", "repairable"}},
             {{"name", "Notes"}, {"damage", "repairable"}}}}},
          {{"name", "Busy"}, {"dbid", 10}, {"users", 1}, {"tables", {"Queue"}}},
          // Backed up two days ago and checked clean yesterday; never backed up.
          {{"name", "Kept"},
           {"dbid", 11},
           {"tables", {"Rows"}},
           {"backups", {{{"type", "full"}, {"finished", "now-2d"}}}},
           {"last_good_check", "now-1d"}},
          {{"name", "Neglected"}, {"dbid", 12}, {"tables", {"Rows"}}}}},
        {"faults",
         {{{"match", "DBCC CHECKDB('Fragile'"}, {"action", "drop"}},
          // The server lets the kept progress connection go as a run starts reading over it.
          {{"match", "[Neglected].sys.schemas"}, {"action", "drop"}, {"times", 1}},
          // The restore's own statement fails too: the database stays single-user.
          {{"match", "sp_dboption 'Fragile','single user','false'"},
           {"error", {{"number", 5061}, {"severity", 16}, {"text", "ALTER DATABASE failed."}}}}}}}
        .dump();
}

} // namespace

class TestRepairReports : public QObject {
    Q_OBJECT

    testsupport::WindowFixture f;

    QString repair(const QString& database) { return f.repair(database); }
    QString details() const { return f.boxes.shown.first().details; }

  private slots:
    void initTestCase() {
        static_cast<VelkaroApplication*>(qApp)->setMessageBoxes(&f.boxes);
        QFile::remove(operations::RepairHistory::defaultPath());
        f.start(scenario());
        f.connectAs(f.serverName(), QString::fromLatin1(Password));
        QVERIFY(f.boxes.shown.isEmpty());
    }
    void cleanupTestCase() {
        f.stop();
        operations::BackgroundTask::waitForAll();
    }

    void healthyDatabase() {
        QCOMPARE(repair("Sales"), QStringLiteral("inform:数据库修复完成!"));
        QVERIFY2(details().contains(QStringLiteral("DBCC CHECKDB: 没有发现错误。")),
                 qPrintable(details()));
    }

    // The server raises what it mended at severity 16; the counts say it is all fixed.
    void repairableDamage() {
        QCOMPARE(repair("Ledger"), QStringLiteral("inform:数据库修复完成!"));
        QVERIFY2(details().contains(QStringLiteral("DBCC CHECKDB: 发现 1 个错误, 修复了 1 个。")),
                 qPrintable(details()));
        QVERIFY(details().contains(QStringLiteral("Entries: 发现 1 个, 修复 1 个")));
    }

    void unrepairableDamage() {
        QCOMPARE(repair("Archive"), QStringLiteral("inform:数据库修复失败!"));
        const QString d = details();
        QVERIFY2(d.contains(QStringLiteral("失败的步骤: 检查并修复数据库 (DBCC CHECKDB)")),
                 qPrintable(d));
        QVERIFY(d.contains(QStringLiteral("DBCC CHECKDB('Archive', REPAIR_REBUILD)")));
        QVERIFY(d.contains(QStringLiteral("8928: Object ID")));
        QVERIFY(d.contains(QStringLiteral("repair_allow_data_loss is the minimum repair level")));
        QCOMPARE(f.server->userAccess("Archive"), std::optional<std::string>("MULTI_USER"));
        // Each of the server's messages once: an error left unmended is not told twice.
        for (const QString& text :
             {QStringLiteral("Page (1:213) could not be processed"),
              QStringLiteral("Test (IS_OFF (BUF_IOERR"), QStringLiteral("minimum repair level")})
            QVERIFY2(d.count(text) == 1, qPrintable(text + QStringLiteral("\n\n") + d));
    }

    // The link went, and the restore over a new connection failed as well: the operator
    // is told the database may still be single-user and how to undo it.
    void lostLinkLeavesTheDatabaseSingleUser() {
        QCOMPARE(repair("Fragile"), QStringLiteral("inform:数据库修复失败!"));
        const QString d = details();
        QVERIFY2(d.contains(QStringLiteral("与服务器的连接已断开")), qPrintable(d));
        QVERIFY(d.contains(QStringLiteral("数据库可能仍处于单用户模式")));
        QVERIFY(d.contains(QStringLiteral("sp_dboption 'Fragile','single user','false'")));
        QVERIFY(d.contains(QStringLiteral("ALTER DATABASE failed.")));
        QCOMPARE(f.server->userAccess("Fragile"), std::optional<std::string>("SINGLE_USER"));
    }

    // One record per run, readable by a script, never a password, the owner's alone.
    void historyHoldsEveryRun() {
        QFile file(operations::RepairHistory::defaultPath());
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QCOMPARE(file.permissions() &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        const QByteArray all = file.readAll();
        QVERIFY(!all.contains(Password));
        // Each run: a "started" record before the single-user switch, a "finished" one
        // when it ends, linked by the run's id.
        QList<QByteArray> lines;
        QStringList started;
        for (const QByteArray& line : all.trimmed().split('\n')) {
            const QJsonObject r = QJsonDocument::fromJson(line).object();
            if (r["event"].toString() == QStringLiteral("started"))
                started.append(r["runId"].toString());
            else if (r["event"].toString() == QStringLiteral("finished"))
                lines.append(line);
        }
        QCOMPARE(lines.size(), 4);
        QCOMPARE(started.size(), 4);
        const QStringList databases{"Sales", "Ledger", "Archive", "Fragile"};
        const QStringList outcomes{"repaired", "repaired", "failed", "failed"};
        for (int i = 0; i < lines.size(); ++i) {
            const QJsonObject r = QJsonDocument::fromJson(lines[i]).object();
            QCOMPARE(r["database"].toString(), databases[i]);
            QCOMPARE(r["outcome"].toString(), outcomes[i]);
            QCOMPARE(r["server"].toString(), f.serverName());
            QCOMPARE(r["serverVersion"].toString(), QStringLiteral("10.50.6000"));
            QCOMPARE(r["authentication"].toString(), QStringLiteral("sql"));
            QCOMPARE(r["login"].toString(), QStringLiteral("sa"));
            QVERIFY(!r["time"].toString().isEmpty());
            QCOMPARE(r["runId"].toString(), started[i]);
            QVERIFY(r["endTime"].toString() >= r["time"].toString());
            QVERIFY(r["durationMs"].toInteger() >= 0);
            QCOMPARE(r["clientHost"].toString(), QSysInfo::machineHostName());
            const QJsonArray statements = r["statements"].toArray();
            QVERIFY(statements.size() >= 3);
            for (const QJsonValue& v : statements) {
                const QJsonObject s = v.toObject();
                QVERIFY(!s["sql"].toString().isEmpty());
                QVERIFY(!s["start"].toString().isEmpty());
                QVERIFY(s.contains("durationMs") && s.contains("outcome") &&
                        s.contains("messages"));
            }
        }
        const QJsonObject fragile = QJsonDocument::fromJson(lines[3]).object();
        QCOMPARE(fragile["mayBeSingleUser"].toBool(), true);
        QCOMPARE(fragile["undoStatement"].toString(),
                 QStringLiteral("sp_dboption 'Fragile','single user','false'"));
    }

    // What was read before the switch is in the details and in the history; a database
    // without a recent full backup is pointed out beside the advice to restore.
    void factsBeforeTheRun() {
        f.connectAs(f.serverName(), QString::fromLatin1(Password));
        f.boxes.shown.clear();
        QCOMPARE(repair("Kept"), QStringLiteral("inform:数据库修复完成!"));
        QCOMPARE(f.loginsOf(f.newLog()).size(), size_t(1)); // the progress connection's
        const QString kept = details();
        const QDateTime now = QDateTime::currentDateTime();
        const QString twoDays = now.addDays(-2).toString(QStringLiteral("yyyy-MM-dd"));
        QVERIFY2(kept.contains(QStringLiteral("上次完整备份：") + twoDays) &&
                     kept.contains(QStringLiteral("（2 天前）")),
                 qPrintable(kept));
        QVERIFY2(kept.contains(QStringLiteral("上次无误检查：") +
                               now.addDays(-1).toString(QStringLiteral("yyyy-MM-dd"))),
                 qPrintable(kept));
        QVERIFY2(kept.contains(QStringLiteral("其他连接：0")), qPrintable(kept));
        QVERIFY2(!kept.contains(QStringLiteral("没有完整备份")), qPrintable(kept));

        // The next run reads its facts over the connection the last one kept: no login.
        f.boxes.shown.clear();
        QCOMPARE(repair("Sales"), QStringLiteral("inform:数据库修复完成!"));
        QCOMPARE(f.loginsOf(f.newLog()).size(), size_t(0));
        QVERIFY2(details().contains(QStringLiteral("其他连接：0")), qPrintable(details()));

        // A kept connection the server has dropped meanwhile gives way to a new login, and
        // the facts are still read.
        f.boxes.shown.clear();
        QCOMPARE(repair("Neglected"), QStringLiteral("inform:数据库修复完成!"));
        QCOMPARE(f.loginsOf(f.newLog()).size(), size_t(1));
        const QString neglected = details();
        QVERIFY2(neglected.contains(QStringLiteral("上次完整备份：从未")), qPrintable(neglected));
        QVERIFY2(neglected.contains(QStringLiteral("上次无误检查：从未")), qPrintable(neglected));
        QVERIFY2(neglected.contains(QStringLiteral("最近 7 天内没有完整备份")),
                 qPrintable(neglected));

        // The history keeps them: the view shows the run as its box did.
        const std::vector<operations::RepairHistory::Run> runs = operations::RepairHistory().runs();
        QVERIFY(!runs.empty());
        const std::optional<repair::RepairReport> last =
            operations::RepairHistory::report(runs.back());
        QVERIFY(last && last->factsBefore);
        QCOMPARE(last->database, QStringLiteral("Neglected"));
        QVERIFY(last->factsBefore->lastFullBackup); // known: never
        QVERIFY(!last->factsBefore->lastFullBackup->isValid());
    }

    // A run that cannot be recorded is not dropped in silence: the details say why.
    void unwritableHistoryIsReported() {
        const QString path = operations::RepairHistory::defaultPath();
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path)); // a folder where the file belongs: it cannot be opened
        const auto removeFolder = qScopeGuard([&path] { QDir(path).removeRecursively(); });
        f.connectAs(f.serverName(), QString::fromLatin1(Password)); // the last run lost the link
        // Without its first record a run cut off would go unnoticed at the next start: the
        // repair does not start, and says why.
        QCOMPARE(repair("Sales"), QStringLiteral("inform:数据库修复失败!"));
        const QString d = details();
        QVERIFY2(d.contains(QStringLiteral("无法写入修复历史，修复未开始：")), qPrintable(d));
        QCOMPARE(testsupport::WindowFixture::sqlOf(f.newLog()), QStringList());
    }

    // The details begin with one plain line saying what the run came to.
    void firstLineSaysWhatHappened_data() {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("healthy") << "Sales"
                                 << "inform:数据库修复完成!"
                                 << "数据库完好，未发现错误。";
        QTest::newRow("mended") << "Journal"
                                << "inform:数据库修复完成!"
                                << "发现 2 个错误，全部修复。";
        QTest::newRow("unmended") << "Archive"
                                  << "inform:数据库修复失败!"
                                  << "发现 2 个错误，其中 2 个无法用 REPAIR_REBUILD 修复。";
        QTest::newRow("busy") << "Busy"
                              << "inform:数据库修复失败!"
                              << "另一个会话正在使用该数据库，未能切换到单用户模式。";
    }
    void firstLineSaysWhatHappened() {
        QFETCH(QString, database);
        QFETCH(QString, box);
        QFETCH(QString, firstLine);
        if (!f.window->connection() || !f.window->connection()->connected())
            f.connectAs(f.serverName(), QString::fromLatin1(Password));
        QCOMPARE(repair(database), box);
        const QString d = details();
        QCOMPARE(d.section(u'\n', 0, 0), firstLine);
        QVERIFY2(d.section(u'\n', 1, 1).startsWith(QStringLiteral("数据库: ")), qPrintable(d));
    }
};

int main(int argc, char** argv) {
    VelkaroApplication app(argc, argv);
    TestRepairReports test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_repairreports.moc"
