#include "app/VelkaroApplication.h"
#include "serveraccess/Connection.h"
#include "serveraccess/OdbcEnvironment.h"
#include "standin/StandIn.h"
#include "testsupport/WindowFixture.h"
#include "window/DropDownComboBox.h"
#include "window/ServerComboBox.h"
#include "window/UntMain.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>
#include <optional>

using nlohmann::json;

namespace {

const char* const Password = "p;w'd \" x";

// One server with a database for every way a repair can go.
const char* const Scenario = R"({
  "server": {"host": "TESTHOST", "instance": "MSSQLSERVER", "version": "10.50.6000.34"},
  "logins": [{"name": "sa", "password": "p;w'd \" x"}],
  "databases": [
    {"name": "Sales", "dbid": 5, "tables": ["Orders", "Customers"]},
    {"name": "Ledger", "dbid": 6, "tables": [{"name": "Entries", "damage": "repairable"}]},
    {"name": "Archive", "dbid": 7, "damage": "unrepairable", "tables": ["Old"]},
    {"name": "Busy", "dbid": 8, "users": 1, "tables": ["Queue"]},
    {"name": "O'Brien] Data", "dbid": 9, "tables": ["T"]},
    {"name": "销售数据", "dbid": 10, "tables": ["订单"]},
    {"name": "Stock", "dbid": 11, "tables": ["Items", "Bins"]},
    {"name": "Fragile", "dbid": 12, "tables": ["Parts"]}
  ],
  "faults": [
    {"match": "CHECKTABLE(N'[dbo].[Bins]'", "error": {"number": 8928, "severity": 16, "text": "Object ID 1: Page (1:153) could not be processed."}},
    {"match": "DBCC CHECKDB('Fragile'", "action": "drop"}
  ]
})";

const QStringList AllDatabases = {
    "master", "tempdb",  "model", "msdb",          "Sales",
    "Ledger", "Archive", "Busy",  "O'Brien] Data", QStringLiteral("销售数据"),
    "Stock",  "Fragile"};

QStringList repairSequence(const QString& literal, const QString& identifier) {
    return {"USE MASTER",
            QStringLiteral("sp_dboption %1,'single user','true'").arg(literal),
            QStringLiteral("DBCC CHECKDB(%1, REPAIR_REBUILD)").arg(literal),
            QStringLiteral("Use %1").arg(identifier),
            "exec sp_msforeachtable 'DBCC CHECKTABLE(N''?'',REPAIR_REBUILD)'",
            QStringLiteral("sp_dboption %1,'single user','false'").arg(literal)};
}

} // namespace

// The whole road through the real window, the real ODBC driver and the stand-in.
class TestRepairFlow : public QObject {
    Q_OBJECT

    testsupport::WindowFixture f;
    testsupport::RecordingMessageBoxes& boxes = f.boxes;
    std::unique_ptr<standin::StandIn>& server = f.server;
    std::unique_ptr<window::TFrmMain>& w = f.window;

    QString serverName() const { return f.serverName(); }
    // Without the progress reader's connection: these tests follow the run itself.
    std::vector<json> newLog() { return f.withoutProgressReader(f.newLog()); }
    static QStringList sqlOf(const std::vector<json>& entries) {
        return testsupport::WindowFixture::sqlOf(entries);
    }
    static std::vector<json> loginsOf(const std::vector<json>& entries) {
        return testsupport::WindowFixture::loginsOf(entries);
    }
    void openList() { f.openList(); }
    void connectAs(const QString& serverText, const QString& password) {
        f.connectAs(serverText, password);
    }
    void selectDatabase(const QString& name) { QVERIFY2(f.selectDatabase(name), qPrintable(name)); }

  private slots:
    void initTestCase() { static_cast<VelkaroApplication*>(qApp)->setMessageBoxes(&boxes); }
    void init() { f.start(Scenario); }
    void cleanup() { f.stop(); }

    // Typed with blanks around the name or the comma, as operators do.
    void blanksAroundTheTypedServer_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("blank before") << " 127.0.0.1,%1";
        QTest::newRow("blanks around the comma") << "127.0.0.1 , %1";
    }
    void blanksAroundTheTypedServer() {
        QFETCH(QString, typed);
        w->CmbServer->setFocus();
        QTest::keyClicks(w->CmbServer, typed.arg(server->tdsPort()));
        w->EdtPwd->setText(QString::fromUtf8(Password));
        openList();
        QVERIFY(boxes.shown.isEmpty());
        QCOMPARE(w->CmbDb->count(), AllDatabases.size());
        // The name on screen is the one the list was opened with.
        selectDatabase("Sales");
        newLog();
        QTest::mouseClick(w->BtnOk, Qt::LeftButton);
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("inform:数据库修复完成!")});
        QCOMPARE(sqlOf(newLog()), repairSequence("'Sales'", "[Sales]"));
    }

    void listsDatabasesInDbidOrder() {
        for (int round = 0; round < 2; ++round) {
            connectAs(serverName(), QString::fromUtf8(Password));
            QVERIFY(boxes.shown.isEmpty());
            QStringList listed;
            for (int i = 0; i < w->CmbDb->count(); ++i)
                listed << w->CmbDb->itemText(i);
            QCOMPARE(listed, AllDatabases);
            QCOMPARE(w->CmbDb->currentIndex(), 0);
            QVERIFY(w->connection()->connected());
            const auto log = newLog();
            const auto logins = loginsOf(log);
            QCOMPARE(logins.size(), size_t(1));
            QCOMPARE(logins[0]["user"].get<std::string>(), std::string("sa"));
            QCOMPARE(logins[0]["database"].get<std::string>(), std::string("master"));
            QCOMPARE(logins[0]["integrated"].get<bool>(), false);
            QCOMPARE(logins[0]["ok"].get<bool>(), true);
            QCOMPARE(sqlOf(log), QStringList{"Select * From sysdatabases order by [DbId]"});
        }
    }

    void connectionFailures_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("details"); // what the details hold
        // The reason in plain words, then the server's or driver's own.
        QTest::newRow("wrong password")
            << "wrong password"
            << QStringLiteral("服务器拒绝了登录: 用户名或密码不正确, 或该登录已被禁用。\n"
                              "驱动程序或服务器的原话: Login failed for user 'sa'.");
        QTest::newRow("unreachable server") << "unreachable" << QStringLiteral("没有连上服务器");
        QTest::newRow("windows authentication without a ticket")
            << "windows" << QStringLiteral("kinit");
        // Refused before anything is sent, saying why.
        QTest::newRow("password of 129 characters")
            << "long password" << QStringLiteral("密码有 129 个字符；SQL Server 最多接受 128 个。");
        QTest::newRow("port out of range")
            << "port"
            << QStringLiteral("服务器名中的端口“65536”不是 1 到 65535 之间的 TCP 端口号。");
    }
    void connectionFailures() {
        QFETCH(QString, how);
        QFETCH(QString, details);
        // A good listing first, so the failure must also close what was open.
        connectAs(serverName(), QString::fromUtf8(Password));
        QCOMPARE(w->CmbDb->count(), AllDatabases.size());
        newLog();
        if (how == "windows") {
            QTest::mouseClick(w->rdo1, Qt::LeftButton);
            openList();
        } else if (how == "unreachable") {
            connectAs(QStringLiteral("127.0.0.1,1"), QString::fromUtf8(Password));
        } else if (how == "long password") {
            connectAs(serverName(), QString(129, u'p'));
        } else if (how == "port") {
            connectAs(QStringLiteral("127.0.0.1,65536"), QString::fromUtf8(Password));
        } else {
            connectAs(serverName(), QStringLiteral("not the password"));
        }
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("inform:数据库连接失败!")});
        QCOMPARE(boxes.shown.first().owner, w.get());
        QVERIFY2(boxes.shown.first().details.contains(details),
                 qPrintable(boxes.shown.first().details));
        QVERIFY(!boxes.shown.first().details.contains(QString::fromUtf8(Password)));
        QCOMPARE(w->CmbDb->count(), 0);
        QCOMPARE(w->CmbDb->currentIndex(), -1);
        QVERIFY(!w->connection()->connected());
        const auto log = newLog();
        QVERIFY(sqlOf(log).isEmpty());
        if (how == "long password" || how == "port") // refused before anything was sent
            QVERIFY(loginsOf(log).empty());
        for (const json& login : loginsOf(log)) {
            QCOMPARE(login["ok"].get<bool>(), false);
            QCOMPARE(login["integrated"].get<bool>(), how == "windows");
        }
    }

    void repairsAndReportsSuccess_data() {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("literal");
        QTest::addColumn<QString>("identifier");
        QTest::newRow("repairable") << "Ledger"
                                    << "'Ledger'"
                                    << "[Ledger]";
        QTest::newRow("quote, bracket, blank") << "O'Brien] Data"
                                               << "'O''Brien] Data'"
                                               << "[O'Brien]] Data]";
        QTest::newRow("chinese") << QStringLiteral("销售数据") << QStringLiteral("N'销售数据'")
                                 << QStringLiteral("[销售数据]");
    }
    void repairsAndReportsSuccess() {
        QFETCH(QString, database);
        QFETCH(QString, literal);
        QFETCH(QString, identifier);
        connectAs(serverName(), QString::fromUtf8(Password));
        selectDatabase(database);
        newLog();
        // Twice: the second run starts from master again.
        for (int round = 0; round < 2; ++round) {
            QTest::mouseClick(w->BtnOk, Qt::LeftButton);
            QCOMPARE(boxes.texts(), QStringList{QStringLiteral("inform:数据库修复完成!")});
            boxes.shown.clear();
            QCOMPARE(sqlOf(newLog()), repairSequence(literal, identifier));
            QCOMPARE(server->userAccess(database.toStdString()),
                     std::optional<std::string>("MULTI_USER"));
        }
    }

    void failedRepairsReturnToMultiUser_data() {
        QTest::addColumn<QString>("database");
        QTest::addColumn<int>("sentBeforeFailure");
        QTest::newRow("other user connected") << "Busy" << 2;
        QTest::newRow("damage beyond REPAIR_REBUILD") << "Archive" << 3;
        QTest::newRow("a table check fails") << "Stock" << 5;
    }
    void failedRepairsReturnToMultiUser() {
        QFETCH(QString, database);
        QFETCH(int, sentBeforeFailure);
        connectAs(serverName(), QString::fromUtf8(Password));
        selectDatabase(database);
        newLog();
        QTest::mouseClick(w->BtnOk, Qt::LeftButton);
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("inform:数据库修复失败!")});
        const QStringList all = repairSequence("'" + database + "'", "[" + database + "]");
        // Only the repair connection's: who is in a refused database is asked on another. A
        // switch the server refused left nothing to take back.
        QStringList expected = all.mid(0, sentBeforeFailure);
        if (database != u"Busy")
            expected << all.last();
        QCOMPARE(sqlOf(testsupport::WindowFixture::firstConnection(newLog())), expected);
        QCOMPARE(server->userAccess(database.toStdString()),
                 std::optional<std::string>("MULTI_USER"));
        QVERIFY(w->connection()->connected());
    }

    // A link lost after the single-user switch: a new login with the same settings,
    // then the multi-user statement on it, sent again while the server still rolls the
    // cut-off CHECKDB back.
    void droppedConnectionMidRun() {
        connectAs(serverName(), QString::fromUtf8(Password));
        selectDatabase("Fragile");
        newLog();
        QTest::mouseClick(w->BtnOk, Qt::LeftButton);
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("inform:数据库修复失败!")});
        const auto log = newLog();
        const QStringList all = repairSequence("'Fragile'", "[Fragile]");
        // The progress reader keeps reading on its own connection meanwhile.
        QStringList sent = sqlOf(log);
        sent.removeIf([](const QString& s) { return s.contains(u"sys.dm_exec_requests"); });
        QCOMPARE(sent.mid(0, 3), all.mid(0, 3));
        QVERIFY2(sent.size() > 4, qPrintable(sent.join(u'\n')));
        for (const QString& restore : sent.mid(3))
            QCOMPARE(restore, all.last());
        // The first restore comes right after a new login (the progress reader may log in
        // too, later).
        QCOMPARE(log[3].value("event", ""), std::string("login"));
        QCOMPARE(log[4].value("sql", ""), all.last().toStdString());
        QVERIFY(log[4]["conn"] == log[3]["conn"] && log[4]["conn"] != log[0]["conn"]);
        QCOMPARE(server->userAccess("Fragile"), std::optional<std::string>("MULTI_USER"));
        QVERIFY(!w->connection()->connected());
        QVERIFY(boxes.shown.first().details.contains(QStringLiteral("已重新连接服务器")));
    }

    void notConnectedSendsNothing() {
        QTest::mouseClick(w->BtnOk, Qt::LeftButton);
        connectAs(serverName(), QString::fromUtf8(Password));
        QTest::mouseClick(w->rdo1, Qt::LeftButton);
        QTest::mouseClick(w->rdo0, Qt::LeftButton);
        newLog();
        QTest::mouseClick(w->BtnOk, Qt::LeftButton);
        QCOMPARE(boxes.texts(), (QStringList{QStringLiteral("inform:数据库连接失败!"),
                                             QStringLiteral("inform:数据库连接失败!")}));
        QVERIFY(sqlOf(newLog()).isEmpty());
    }

    // A repair reaches only the server and database on screen. Server B serves the same
    // databases, so a statement sent to the wrong one would succeed there.
    void repairOnlyWhatIsOnScreen_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("shown");
        QTest::newRow("B typed over A") << "type B" << QStringLiteral("数据库连接失败!");
        QTest::newRow("B picked from the list") << "pick B" << QStringLiteral("数据库连接失败!");
        QTest::newRow("B picked, then A again")
            << "pick B, pick A" << QStringLiteral("请选择要修复的数据库!");
        QTest::newRow("no database selected")
            << "no database" << QStringLiteral("请选择要修复的数据库!");
        QTest::newRow("B typed, then A typed again")
            << "type B, type A" << QStringLiteral("数据库修复完成!");
    }
    void repairOnlyWhatIsOnScreen() {
        QFETCH(QString, how);
        QFETCH(QString, shown);
        standin::StandIn other(Scenario, standin::Options{});
        other.start();
        const QString serverB = QStringLiteral("127.0.0.1,%1").arg(other.tdsPort());
        // B is typed as a name the list does not hold, or picked from the list.
        w->CmbServer->appendEntry(serverName());
        if (how.startsWith(u"pick"))
            w->CmbServer->appendEntry(serverB);
        w->CmbServer->selectEntry(0);
        w->EdtPwd->setText(QString::fromUtf8(Password));
        openList();
        selectDatabase("Sales");
        newLog();

        auto typeServer = [&](const QString& name) {
            w->CmbServer->setFocus();
            w->CmbServer->lineEdit()->selectAll();
            QTest::keyClicks(w->CmbServer, name);
            QCOMPARE(w->CmbServer->currentText(), name);
        };
        auto pick = [&](Qt::Key arrow) {
            w->CmbServer->setFocus();
            QTest::keyClick(w->CmbServer, arrow);
        };
        if (how == "type B") {
            typeServer(serverB);
        } else if (how == "pick B") {
            pick(Qt::Key_Down);
            QCOMPARE(w->CmbServer->currentText(), serverB);
        } else if (how == "pick B, pick A") {
            pick(Qt::Key_Down);
            pick(Qt::Key_Up);
            QCOMPARE(w->CmbServer->currentText(), serverName());
        } else if (how == "no database") {
            w->CmbDb->setCurrentIndex(-1);
        } else if (how == "type B, type A") {
            typeServer(serverB);
            typeServer(serverName());
        }
        QTest::mouseClick(w->BtnOk, Qt::LeftButton);

        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("inform:") + shown});
        QCOMPARE(boxes.shown.first().owner, w.get());
        const QStringList sentToA = sqlOf(newLog());
        if (shown == QStringLiteral("数据库修复完成!"))
            QCOMPARE(sentToA, repairSequence("'Sales'", "[Sales]"));
        else
            QCOMPARE(sentToA, QStringList{});
        QVERIFY(other.logLines().empty());
        QCOMPARE(server->userAccess("Sales"), std::optional<std::string>("MULTI_USER"));
    }
};

int main(int argc, char** argv) {
    VelkaroApplication app(argc, argv);
    TestRepairFlow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_repairflow.moc"
