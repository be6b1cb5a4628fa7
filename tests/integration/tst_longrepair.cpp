// Long repairs through the real window and the real driver: the window stays alive while
// the server works, the operator can cancel, and whatever ends a run early, the database
// goes back to multi-user mode.

#include "app/VelkaroApplication.h"
#include "operations/BackgroundTask.h"
#include "repair/RepairRun.h"
#include "serveraccess/Connection.h"
#include "testsupport/EventLoopTicks.h"
#include "testsupport/ExpectedStatements.h"
#include "testsupport/WindowFixture.h"
#include "window/DropDownComboBox.h"
#include "window/ProgressDialog.h"
#include "window/ServerComboBox.h"

#include <QLineEdit>
#include <QPushButton>

#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <set>

using nlohmann::json;

namespace {

const char* const Password = "pw";
constexpr int Major = 10; // a 2008 R2 server: sp_dboption

// Each database's own faults are added per test.
json scenario(const json& faults = json::array()) {
    return json{
        {"server", {{"version", "10.50.6000.34"}}},
        {"logins", {{{"name", "sa"}, {"password", Password}}}},
        {"databases", {{{"name", "Sales"}, {"dbid", 5}, {"tables", {"Orders", "Customers"}}}}},
        {"faults", faults}};
}

json fault(const std::string& match, const json& what) {
    json f = what;
    f["match"] = match;
    return f;
}

QStringList run(const QString& db) {
    return testsupport::expectedRepair(db, Major);
}

} // namespace

class TestLongRepair : public QObject {
    Q_OBJECT

    testsupport::WindowFixture f;

    void listAndSelect(const QString& db) {
        f.connectAs(f.serverName(), QString::fromLatin1(Password));
        QVERIFY(f.boxes.shown.isEmpty());
        QVERIFY(f.selectDatabase(db));
        f.newLog();
    }
    // Presses "取消" once the stand-in has received the statement and the window's event
    // loop has gone round ten more times while the server sits in it: if the GUI thread
    // were blocked, no cancel would come and the run would end only when the server
    // gives up.
    void cancelOnceSentAndTicking(const QString& statement, testsupport::EventLoopTicks& ticks) {
        auto* timer = new QTimer(qApp);
        timer->setInterval(20);
        auto seenAt = std::make_shared<int>(-1);
        connect(timer, &QTimer::timeout, timer, [this, timer, statement, &ticks, seenAt] {
            if (*seenAt < 0) {
                for (const std::string& line : f.server->logLines())
                    if (QString::fromStdString(line).contains(statement))
                        *seenAt = ticks.count();
                return;
            }
            if (ticks.count() < *seenAt + 10)
                return;
            timer->deleteLater();
            f.cancelWhenShown();
        });
        timer->start();
    }

  private slots:
    void initTestCase() { static_cast<VelkaroApplication*>(qApp)->setMessageBoxes(&f.boxes); }
    void cleanup() {
        f.stop();
        operations::BackgroundTask::waitForAll();
    }

    // A CHECKDB that takes a few seconds: the dialog shows the server's own percentage as it
    // advances and its estimate of the time left, read over a second connection; the repair
    // connection sends nothing but the run's statements.
    void progressOfALongCheck() {
        json s = scenario();
        s["server"]["version"] = "16.0.1000.6";
        s["databases"][0]["check_ms"] = 6000;
        f.start(s.dump());
        listAndSelect("Sales");
        QList<int> seen;
        QStringList timesLeft;
        QSet<QString> figures; // how each percentage is labelled
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            window::ProgressDialog* d = f.progressDialog();
            if (!d || !d->isVisible())
                return;
            if (seen.isEmpty() || seen.last() != d->value())
                seen << d->value();
            static const QRegularExpression left(
                QStringLiteral("服务器估计的剩余时间 \\d\\d:\\d\\d"));
            if (const QRegularExpressionMatch m = left.match(d->labelText()); m.hasMatch())
                timesLeft << m.captured();
            static const QRegularExpression server(
                QStringLiteral("当前检查的进度（服务器报告）：\\d+\\.\\d%"));
            if (server.match(d->labelText()).hasMatch())
                figures << QStringLiteral("server");
            if (auto* bar = d->findChild<QProgressBar*>();
                bar && bar->text() == QStringLiteral("整个修复：%1%").arg(bar->value()))
                figures << QStringLiteral("whole run");
        });
        watch.start(50);
        testsupport::EventLoopTicks ticks;
        QTest::mouseClick(f.window->BtnOk, Qt::LeftButton);
        watch.stop();
        QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("inform:数据库修复完成!")});
        QList<int> percentages;
        for (int v : seen)
            if (v > 0)
                percentages << v;
        QVERIFY2(percentages.size() >= 3, qPrintable(QString::number(percentages.size())));
        QVERIFY(std::is_sorted(percentages.begin(), percentages.end()));
        QVERIFY2(!timesLeft.isEmpty(), "no estimate of the time left shown");
        QCOMPARE(figures, (QSet<QString>{QStringLiteral("server"), QStringLiteral("whole run")}));
        QVERIFY(ticks.count() > 200); // about 6 s of a 16 ms timer, less under load
        const std::vector<json> log = f.newLog();
        QCOMPARE(f.sqlOf(f.firstConnection(log)), testsupport::expectedRepair("Sales", 16));
        QVERIFY(f.sqlOf(f.otherConnections(log))
                    .join(u' ')
                    .contains(QStringLiteral("sys.dm_exec_requests")));
    }

    // The per-table checks name the table being checked and how many of how many are done,
    // read over the second connection: the list of tables before the single-user switch, the
    // table from the running request's batch. The bar still never moves backwards.
    void progressNamesTheTable() {
        json s = scenario();
        s["databases"][0]["tables"] =
            json::array({json{{"name", "Orders"}, {"check_ms", 2500}},
                         json{{"schema", "crm"}, {"name", "Cust]omers"}, {"check_ms", 2500}},
                         json{{"name", "Re\u202Etour"}, {"check_ms", 2500}}});
        f.start(s.dump());
        listAndSelect("Sales");
        QStringList tableLines;
        QList<int> values;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            window::ProgressDialog* d = f.progressDialog();
            if (!d || !d->isVisible())
                return;
            if (d->maximum() > 0)
                values << d->value();
            for (const QString& line : d->labelText().split(u'\n'))
                if (line.startsWith(QStringLiteral("正在检查表")) && !tableLines.contains(line))
                    tableLines << line;
        });
        watch.start(50);
        QTest::mouseClick(f.window->BtnOk, Qt::LeftButton);
        watch.stop();
        QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("inform:数据库修复完成!")});
        QCOMPARE(tableLines,
                 (QStringList{
                     QStringLiteral("正在检查表 [dbo].[Orders] (第 1 张, 共 3 张)"),
                     QStringLiteral("正在检查表 [crm].[Cust]]omers] (第 2 张, 共 3 张)"),
                     QStringLiteral("正在检查表 [dbo].[Re\\u{202E}tour] (第 3 张, 共 3 张)"),
                 }));
        QVERIFY(std::is_sorted(values.begin(), values.end()));
        const std::vector<json> log = f.newLog();
        QCOMPARE(f.sqlOf(f.firstConnection(log)), run("Sales"));
        // The list was read before the switch, while another session could still read it.
        const QStringList sent = f.sqlOf(log);
        const auto listed = sent.indexOf(
            QStringLiteral("SELECT schema_id, name FROM [Sales].sys.tables WHERE is_ms_shipped = 0 "
                           "ORDER BY object_id"));
        QVERIFY(listed >= 0);
        QVERIFY(listed < sent.indexOf(run("Sales").at(1)));
    }

    // Cancel while CHECKDB runs and while the tables are checked: the running statement
    // ends, the multi-user statement follows, and the window keeps its event loop going.
    void cancelStopsTheRunningStatement_data() {
        QTest::addColumn<int>("stoppedAt"); // index of the statement that was running
        QTest::newRow("during DBCC CHECKDB") << 2;
        QTest::newRow("during the per-table checks") << 4;
    }
    void cancelStopsTheRunningStatement() {
        QFETCH(int, stoppedAt);
        const QStringList all = run("Sales");
        // The server sits in the statement until the attention comes.
        const std::string stall =
            stoppedAt == 2 ? "DBCC CHECKDB('Sales'" : "CHECKTABLE(N'[dbo].[Customers]'";
        f.start(scenario(json::array({fault(stall, {{"delay_ms", 60000}})})).dump());
        listAndSelect("Sales");
        testsupport::EventLoopTicks ticks;
        cancelOnceSentAndTicking(all[stoppedAt], ticks);
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(f.window->BtnOk, Qt::LeftButton);
        QVERIFY2(clock.elapsed() < 20000, "no cancel, or it did not stop the statement");
        QCOMPARE(f.boxes.texts(), (QStringList{QStringLiteral("ask:是否取消数据库修复?"),
                                               QStringLiteral("inform:数据库修复已取消!")}));
        QCOMPARE(f.sqlOf(f.withoutProgressReader(f.newLog())), all.mid(0, stoppedAt + 1)
                                                                   << all.last());
        QCOMPARE(f.server->userAccess("Sales"), std::optional<std::string>("MULTI_USER"));
        QVERIFY(f.window->connection()->connected());
        QVERIFY(!f.progressDialog());
    }

    // Cancel while the per-table checks stream their output, a few packets of it already
    // read: the run stops there and the database is returned to multi-user mode.
    void cancelInTheMiddleOfStreamedOutput() {
        json s = scenario();
        s["server"]["version"] = "16.0.1000.6";
        json tables = json::array();
        for (int i = 1; i <= 80; ++i)
            tables.push_back({{"name", "T" + std::to_string(100 + i)}, {"check_ms", 100}});
        s["databases"][0]["tables"] = tables;
        f.start(s.dump());
        listAndSelect("Sales");
        const QStringList all = testsupport::expectedRepair("Sales", 16);
        // About 30 tables' output (three packets) has left when "取消" is pressed.
        auto* timer = new QTimer(qApp);
        timer->setInterval(20);
        auto seen = std::make_shared<QElapsedTimer>();
        connect(timer, &QTimer::timeout, timer, [this, timer, all, seen] {
            if (!seen->isValid()) {
                for (const std::string& line : f.server->logLines())
                    if (QString::fromStdString(line).contains(all[4]))
                        seen->start();
                return;
            }
            if (seen->elapsed() < 3000)
                return;
            timer->deleteLater();
            f.cancelWhenShown();
        });
        timer->start();
        QTest::mouseClick(f.window->BtnOk, Qt::LeftButton);
        QCOMPARE(f.boxes.texts(), (QStringList{QStringLiteral("ask:是否取消数据库修复?"),
                                               QStringLiteral("inform:数据库修复已取消!")}));
        QCOMPARE(f.sqlOf(f.firstConnection(f.newLog())), all.mid(0, 5) << all.last());
        QCOMPARE(f.server->userAccess("Sales"), std::optional<std::string>("MULTI_USER"));
        QVERIFY(f.window->connection()->connected());
    }

    // A link lost, or the server ending the session with a fatal error, at any step after
    // the single-user switch was sent: a new login, then the multi-user statement.
    void restoreAfterALostLink_data() {
        QTest::addColumn<int>("step"); // 1-based
        QTest::addColumn<QString>("how");
        const char* hows[] = {"drop", "fatal"};
        for (int step = 2; step <= 6; ++step)
            for (const char* how : hows)
                QTest::addRow("step %d, %s", step, how) << step << QString::fromLatin1(how);
    }
    void restoreAfterALostLink() {
        QFETCH(int, step);
        QFETCH(QString, how);
        const QStringList all = run("Sales");
        // The per-table step is hit through one table's own command.
        const std::string match =
            step == 5 ? "CHECKTABLE(N'[dbo].[Customers]'" : all[step - 1].toStdString();
        const json what = how == "drop" ? json{{"action", "drop"}, {"times", 1}}
                                        : json{{"error",
                                                {{"number", 3624},
                                                 {"severity", 20},
                                                 {"text", "A system assertion check has failed."}}},
                                               {"times", 1}};
        f.start(scenario(json::array({fault(match, what)})).dump());
        listAndSelect("Sales");
        f.window->BtnOkClick();
        QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("inform:数据库修复失败!")});
        const std::vector<json> log = f.withoutProgressReader(f.newLog());
        // The run's statements up to the one that failed, a new login, the multi-user
        // statement on the new connection: sent again while the server rolls back a cut-off
        // statement that changed data (the checks with repair, the multi-user switch), once
        // where nothing was under way (the single-user switch had not been made, USE).
        // The progress reader keeps reading on its own connection meanwhile.
        QStringList sent = f.sqlOf(log);
        sent.removeIf([](const QString& s) { return s.contains(u"sys.dm_exec_requests"); });
        QCOMPARE(sent.mid(0, step), all.mid(0, step));
        const QStringList restores = sent.mid(step);
        const bool rolledBack = step == 3 || step == 5 || step == 6;
        if (rolledBack)
            QVERIFY2(restores.size() > 1, qPrintable(sent.join(u'\n')));
        else
            QCOMPARE(restores.size(), 1);
        for (const QString& restore : restores)
            QCOMPARE(restore, all.last());
        // Every restore on one new login (the progress reader may have logged in too).
        const json runConn = f.firstConnection(log).front()["conn"];
        std::set<int> restoreConns;
        for (const json& e : log)
            if (e["conn"] != runConn && QString::fromStdString(e.value("sql", "")) == all.last())
                restoreConns.insert(e["conn"].get<int>());
        QCOMPARE(restoreConns.size(), size_t(1));
        const auto logins = f.loginsOf(log);
        QVERIFY(std::any_of(logins.begin(), logins.end(), [&](const json& l) {
            return l["conn"].get<int>() == *restoreConns.begin() && l["ok"].get<bool>();
        }));
        QCOMPARE(f.server->userAccess("Sales"), std::optional<std::string>("MULTI_USER"));
        QVERIFY(f.boxes.shown.first().details.contains(QStringLiteral("已重新连接服务器")));
    }

    // While the list is read the window takes no input: what the operator types or clicks
    // meanwhile is dropped. Its controls grey only once the wait lasts, with the dialog.
    void inputHeldBackWhileWaiting() {
        f.start(scenario(json::array({fault("Select * From sysdatabases", {{"delay_ms", 1500}})}))
                    .dump());
        f.window->CmbServer->setEditText(f.serverName());
        f.window->EdtPwd->setText(QString::fromLatin1(Password));
        f.window->activateWindow(); // shortcuts reach an active window only
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        bool greyEarly = false, greyLater = false, typed = false, clicked = false;
        QElapsedTimer clock;
        f.after(50, [&] {
            greyEarly = !f.window->BtnOk->isEnabled() || !f.window->EdtPwd->isEnabled();
            QTest::keyClicks(f.window->EdtPwd, QStringLiteral("xyz"));
            typed = true;
            QTest::mouseClick(f.window->BtnOk, Qt::LeftButton);
            // The mnemonic of 修复(&O) and the search's F5, from the server box.
            f.window->CmbServer->setFocus();
            QTest::keyClick(f.window->CmbServer->lineEdit(), Qt::Key_O, Qt::AltModifier);
            QTest::keyClick(f.window->CmbServer->lineEdit(), Qt::Key_F5);
            clicked = true;
        });
        // Well past the 0.3 s, well before the list's 1.5 s.
        f.after(900, [&] { greyLater = !f.window->BtnOk->isEnabled(); });
        clock.start();
        f.openList();
        QVERIFY(typed && clicked);
        QVERIFY2(clock.elapsed() >= 1500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!greyEarly);
        QVERIFY(greyLater);
        QCOMPARE(f.window->EdtPwd->text(), QString::fromLatin1(Password));
        QVERIFY(f.boxes.shown.isEmpty());         // no repair was asked for
        QVERIFY(!QApplication::overrideCursor()); // no search started
        QCOMPARE(f.window->CmbDb->count(), 5);
        QVERIFY(f.window->BtnOk->isEnabled() && f.window->GroupBox1->isEnabled());
    }

    // A server that takes the connection and never answers: the window stays alive and
    // "取消" gives up at once, with no message and an empty list.
    void silentServerCancelledAtOnce() {
        f.start(scenario().dump());
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        f.window->CmbServer->setEditText(QStringLiteral("127.0.0.1,%1").arg(silent.serverPort()));
        f.window->EdtPwd->setText(QString::fromLatin1(Password));
        // No figure while a login waits: a busy bar (no range), never "0%".
        bool busyBar = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (window::ProgressDialog* d = f.progressDialog(); d && d->isVisible())
                busyBar = d->minimum() == 0 && d->maximum() == 0;
        });
        watch.start(20);
        f.cancelWhenShown();
        testsupport::EventLoopTicks ticks;
        QElapsedTimer clock;
        clock.start();
        f.openList();
        watch.stop();
        QVERIFY(busyBar);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(ticks.count() > 5, qPrintable(QString::number(ticks.count())));
        QVERIFY(f.boxes.shown.isEmpty());
        QCOMPARE(f.window->CmbDb->count(), 0);
        QVERIFY(!f.window->connection()->connected());
        // The abandoned login ends when the server goes away.
        while (QTcpSocket* s = silent.nextPendingConnection())
            s->abort();
        silent.close();
    }

    // "取消", Esc and the dialog's close box each ask; "否" leaves the run going to its end.
    void everyCancelAsks_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("button") << QStringLiteral("button");
        QTest::newRow("escape") << QStringLiteral("escape");
        QTest::newRow("close box") << QStringLiteral("close");
    }
    void everyCancelAsks() {
        QFETCH(QString, how);
        const QStringList all = run("Sales");
        f.start(
            scenario(json::array({fault("DBCC CHECKDB('Sales'", {{"delay_ms", 1500}})})).dump());
        listAndSelect("Sales");
        f.boxes.answer = false;
        auto* timer = new QTimer(qApp);
        timer->setInterval(20);
        connect(timer, &QTimer::timeout, timer, [this, timer, how] {
            window::ProgressDialog* dialog = f.progressDialog();
            if (!dialog || !dialog->isVisible())
                return;
            timer->deleteLater();
            if (how == u"button")
                emit dialog->canceled();
            else if (how == u"escape")
                QTest::keyClick(dialog, Qt::Key_Escape);
            else
                dialog->close();
            QVERIFY(dialog->isVisible());
        });
        timer->start();
        QTest::mouseClick(f.window->BtnOk, Qt::LeftButton);
        QCOMPARE(f.boxes.texts(), (QStringList{QStringLiteral("ask:是否取消数据库修复?"),
                                               QStringLiteral("inform:数据库修复完成!")}));
        // The progress reader's queries, on their own connection, may come in between.
        QCOMPARE(testsupport::withoutProgressReads(f.sqlOf(f.newLog())), all);
    }

    // A cancel that comes as the run's last statement starts is refused and leaves nothing
    // behind; a cancel left in the connection by a run that ended is not the next run's.
    void lateCancelNeverReachesTheNextRun() {
        const QStringList all = run("Sales");
        f.start(scenario().dump());
        listAndSelect("Sales");
        serveraccess::Connection& connection = *f.window->connection();
        std::optional<bool> lateAccepted;
        repair::RepairRun::Hooks hooks;
        repair::RepairRun* first = nullptr;
        hooks.stepStarted = [&](repair::RepairStep step) {
            if (step == repair::RepairStep::MultiUser)
                lateAccepted = first->cancel();
        };
        repair::RepairRun firstRun(connection, QStringLiteral("Sales"), hooks);
        first = &firstRun;
        QCOMPARE(firstRun.run().outcome, repair::RepairOutcome::Repaired);
        QCOMPARE(lateAccepted, std::optional<bool>(false));
        QVERIFY(!firstRun.cancel());
        // As if a cancel had reached the connection just as the first run ended.
        connection.cancel();
        repair::RepairRun secondRun(connection, QStringLiteral("Sales"), {});
        QCOMPARE(secondRun.run().outcome, repair::RepairOutcome::Repaired);
        QCOMPARE(f.sqlOf(f.withoutProgressReader(f.newLog())), all + all);
    }

    // Closing the window during a repair asks first; "yes" cancels, returns the database
    // to multi-user mode and then closes.
    void closingDuringARepair() {
        const QStringList all = run("Sales");
        f.start(
            scenario(json::array({fault("DBCC CHECKDB('Sales'", {{"delay_ms", 60000}})})).dump());
        listAndSelect("Sales");
        f.boxes.answer = true;
        auto* timer = new QTimer(qApp);
        timer->setInterval(20);
        connect(timer, &QTimer::timeout, timer, [this, timer] {
            for (const std::string& line : f.server->logLines())
                if (QString::fromStdString(line).contains(QStringLiteral("DBCC CHECKDB"))) {
                    timer->deleteLater();
                    f.window->close();
                    return;
                }
        });
        timer->start();
        QTest::mouseClick(f.window->BtnOk, Qt::LeftButton);
        QTest::qWait(100); // the close asked for runs once the handler is over
        QCOMPARE(f.boxes.texts(),
                 (QStringList{QStringLiteral("ask:数据库修复正在进行。是否取消修复并退出?"),
                              QStringLiteral("inform:数据库修复已取消!")}));
        QVERIFY(!f.window->isVisible());
        QCOMPARE(f.sqlOf(f.withoutProgressReader(f.newLog())), all.mid(0, 3) << all.last());
        QCOMPARE(f.server->userAccess("Sales"), std::optional<std::string>("MULTI_USER"));
    }
};

int main(int argc, char** argv) {
    VelkaroApplication app(argc, argv);
    TestLongRepair test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_longrepair.moc"
