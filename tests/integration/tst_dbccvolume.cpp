// DBCC output of a real server's size and shape, through the real driver and the window:
// the run's outcome and counts come from what the server reported, however many messages
// a statement brings.

#include "app/VelkaroApplication.h"
#include "operations/BackgroundTask.h"
#include "operations/RepairHistory.h"
#include "testsupport/WindowFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using nlohmann::json;

namespace {

const char* const Password = "Very-secret-9";

json tables(const std::string& prefix, int count, const char* damage = "none") {
    json out = json::array();
    for (int i = 1; i <= count; ++i)
        out.push_back({{"name", prefix + std::to_string(i)}, {"damage", damage}});
    return out;
}

json concat(json a, const json& b) {
    for (const json& t : b)
        a.push_back(t);
    return a;
}

std::string scenario() {
    // 6,500 tables: 5,200 that REPAIR_REBUILD mends (seven messages each), 1,299 healthy
    // (two each) and one it cannot mend (two errors).
    json big = concat(concat(tables("Mended", 5200, "repairable"), tables("Fine", 1299)),
                      tables("Broken", 1, "unrepairable"));
    return json{
        {"server", {{"version", "16.0.1000.6"}}},
        {"logins", {{{"name", "sa"}, {"password", Password}}}},
        {"databases",
         {{{"name", "Healthy"}, {"dbid", 5}, {"tables", tables("T", 300)}},
          {{"name", "Mended"}, {"dbid", 6}, {"tables", tables("R", 3, "repairable")}},
          {{"name", "Unmended"}, {"dbid", 7}, {"tables", tables("U", 1, "unrepairable")}},
          {{"name", "Mixed"},
           {"dbid", 8},
           {"tables", concat(tables("R", 2, "repairable"), tables("U", 1, "unrepairable"))}},
          // Damage in a system table counts in the database's total only.
          {{"name", "SystemToo"},
           {"dbid", 9},
           {"damage", "repairable"},
           {"tables", tables("R", 1, "repairable")}},
          {{"name", "Big"}, {"dbid", 10}, {"tables", big}}}}}
        .dump();
}

QJsonObject lastRecord() {
    QFile file(operations::RepairHistory::defaultPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll().trimmed().split('\n').last()).object();
}

QJsonObject statementOf(const QJsonObject& record, const QString& startsWith) {
    for (const QJsonValue& v : record["statements"].toArray())
        if (v.toObject()["sql"].toString().startsWith(startsWith))
            return v.toObject();
    return {};
}

} // namespace

class TestDbccVolume : public QObject {
    Q_OBJECT

    testsupport::WindowFixture f;

    QString details() const { return f.boxes.shown.last().details; }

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

    void outcomes_data() {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("checkdb"); // the details' CHECKDB line
        QTest::newRow("healthy") << QStringLiteral("Healthy")
                                 << QStringLiteral("inform:数据库修复完成!")
                                 << QStringLiteral("DBCC CHECKDB: 没有发现错误。");
        QTest::newRow("mended, 8951 with its 8955")
            << QStringLiteral("Mended") << QStringLiteral("inform:数据库修复完成!")
            << QStringLiteral("DBCC CHECKDB: 发现 3 个错误, 修复了 3 个。");
        QTest::newRow("unmended") << QStringLiteral("Unmended")
                                  << QStringLiteral("inform:数据库修复失败!")
                                  << QStringLiteral("DBCC CHECKDB: 发现 2 个错误, 修复了 0 个。");
        QTest::newRow("mixed") << QStringLiteral("Mixed")
                               << QStringLiteral("inform:数据库修复失败!")
                               << QStringLiteral("DBCC CHECKDB: 发现 4 个错误, 修复了 2 个。");
        QTest::newRow("database total above the tables' sum")
            << QStringLiteral("SystemToo") << QStringLiteral("inform:数据库修复完成!")
            << QStringLiteral("DBCC CHECKDB: 发现 2 个错误, 修复了 2 个。");
    }
    void outcomes() {
        QFETCH(QString, database);
        QFETCH(QString, box);
        QFETCH(QString, checkdb);
        QCOMPARE(f.repair(database), box);
        QVERIFY2(details().contains(checkdb), qPrintable(details()));
        QCOMPARE(f.server->userAccess(database.toStdString()),
                 std::optional<std::string>("MULTI_USER"));
    }

    // A healthy check of realistic size: the record keeps the first 200 messages, in the
    // order the server sent them, and counts the rest.
    void recordKeepsTheFirst200() {
        QCOMPARE(f.repair("Healthy"), QStringLiteral("inform:数据库修复完成!"));
        const QJsonObject checkdb = statementOf(lastRecord(), "DBCC CHECKDB");
        const QJsonArray kept = checkdb["messages"].toArray();
        QCOMPARE(kept.size(), 200);
        // The database's line, its 8 Service Broker lines, then 46 system tables' two each,
        // 300 tables' two each, the total and the closing line.
        QCOMPARE(checkdb["messagesNotKept"].toInteger(), 1 + 8 + 2 * 46 + 2 * 300 + 2 - 200);
        QCOMPARE(kept[0].toObject()["text"].toString(),
                 QStringLiteral("DBCC results for 'Healthy'."));
        QCOMPARE(kept[1].toObject()["number"].toInt(), 8997);
        QCOMPARE(kept[9].toObject()["text"].toString(),
                 QStringLiteral("DBCC results for 'sys.sysrscols'."));
        QCOMPARE(kept[10].toObject()["text"].toString(),
                 QStringLiteral("There are 805 rows in 9 pages for object \"sys.sysrscols\"."));
    }

    // About 39,000 messages in one statement, two errors left unmended among them, past the
    // 32,767th: the run fails and shows the server's own counts; the record keeps the first
    // messages in the order the server sent them, and none is lost or read twice.
    void thousandsOfTablesTwoUnmended() {
        QCOMPARE(f.repair("Big"), QStringLiteral("inform:数据库修复失败!"));
        QVERIFY2(
            details().contains(QStringLiteral("DBCC CHECKDB: 发现 5202 个错误, 修复了 5200 个。")),
            qPrintable(details().left(2000)));
        QVERIFY(details().contains(QStringLiteral("8928: Object ID")));
        const QJsonObject checkdb = statementOf(lastRecord(), "DBCC CHECKDB");
        const QJsonArray kept = checkdb["messages"].toArray();
        QCOMPARE(kept[0].toObject()["text"].toString(), QStringLiteral("DBCC results for 'Big'."));
        QCOMPARE(kept[1].toObject()["number"].toInt(), 8997);
        QCOMPARE(checkdb["errorsFound"].toInteger(), 5202);
        QCOMPARE(checkdb["errorsFixed"].toInteger(), 5200);
        // 1 + 8 Service Broker + 8954 + 46 system tables * 2, then 5,200 * 7, 1,299 * 2 and
        // 5 for the broken table, then 8989, 8912, 8958 and the closing line.
        const qint64 sent = 1 + 8 + 1 + 92 + 5200 * 7 + 1299 * 2 + 5 + 4;
        QCOMPARE(checkdb["messages"].toArray().size() + checkdb["messagesNotKept"].toInteger(),
                 sent);
        QCOMPARE(f.server->userAccess("Big"), std::optional<std::string>("MULTI_USER"));
    }
};

int main(int argc, char** argv) {
    VelkaroApplication app(argc, argv);
    TestDbccVolume test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_dbccvolume.moc"
