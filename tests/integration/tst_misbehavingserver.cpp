// What the operator is told when a server answers oddly, when another session holds the
// database, and what each run leaves the database as: the real window against the stand-in
// through the real driver. A run reports "完成" only when the server's own answers say the
// database is sound, and takes back only what it changed itself.

#include "app/VelkaroApplication.h"
#include "operations/BackgroundTask.h"
#include "operations/RepairHistory.h"
#include "testsupport/OdbcSession.h"
#include "testsupport/WindowFixture.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <memory>
#include <unistd.h>

using nlohmann::json;

namespace {

const char* const Password = "Misbehaving-pw-3";

json database(const std::string& name, int dbid, json extra = json::object()) {
    json d = {{"name", name}, {"dbid", dbid}, {"tables", {"T1"}}};
    d.update(extra);
    return d;
}

// A fault that puts these messages in place of CHECKDB's own answer for the database.
json checkAnswers(const std::string& database, json messages) {
    return {{"match", "DBCC CHECKDB('" + database + "'"},
            {"messages", std::move(messages)},
            {"instead", true}};
}

json summary(const std::string& count, const std::string& database) {
    return {{"number", 8989},
            {"severity", 10},
            {"text", "CHECKDB found 0 allocation errors and " + count +
                         " consistency errors in database '" + database + "'."}};
}

std::string scenario(const std::string& version, json databases, json faults,
                     const std::string& collation = {}) {
    json server = {{"version", version}};
    if (!collation.empty())
        server["collation"] = collation;
    return json{{"server", server},
                {"logins", {{{"name", "sa"}, {"password", Password}}}},
                {"databases", std::move(databases)},
                {"faults", std::move(faults)}}
        .dump();
}

// Runs the command line with its history on a tmpfs of two pages: one holds the history with
// 250 bytes to spare, the other is taken. $1 mount point, $2 program, $3 server.
const char* const FullDiskScript =
    "set -e\n"
    "mount -t tmpfs -o size=8k tmpfs \"$1\"\n"
    "mkdir -p \"$1/velkaro\"\n"
    "head -c 3846 /dev/zero | tr '\\0' '\\n' > \"$1/velkaro/repair-history.jsonl\"\n"
    "head -c 4096 /dev/zero > \"$1/taken\"\n"
    "cat /dev/zero > \"$1/rest\" 2>/dev/null || true\n"
    "set +e\n"
    "XDG_DATA_HOME=\"$1\" \"$2\" repair -s \"$3\" -d Sales\n"
    "echo \"exit=$?\"\n"
    "echo \"size=$(stat -c %s \"$1/velkaro/repair-history.jsonl\")\"\n";

} // namespace

class TestMisbehavingServer : public QObject {
    Q_OBJECT

    testsupport::WindowFixture f;

    void start(const std::string& s) {
        f.stop();
        f.start(s);
        f.connectAs(f.serverName(), QString::fromLatin1(Password));
    }
    QString details() const { return f.boxes.shown.first().details; }
    QStringList repairConnection() {
        return f.sqlOf(f.firstConnection(f.withoutProgressReader(f.newLog())));
    }

    bool sentSoFar(const QString& statement) const {
        for (const std::string& line : f.server->logLines())
            if (QString::fromStdString(line).contains(statement))
                return true;
        return false;
    }
    // `action` once `statement` has reached the server and `ms` more have passed.
    void onceSent(const QString& statement, int ms, std::function<void()> action) {
        auto* timer = new QTimer(qApp);
        timer->setInterval(10);
        auto seen = std::make_shared<QElapsedTimer>();
        connect(timer, &QTimer::timeout, timer, [=, this] {
            if (!seen->isValid() && sentSoFar(statement))
                seen->start();
            if (!seen->isValid() || seen->elapsed() < ms)
                return;
            timer->deleteLater();
            action();
        });
        timer->start();
    }
    static QProcessEnvironment commandLineEnvironment() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELKARO_PASSWORD"), QString::fromLatin1(Password));
        return env;
    }
    static QString commandLine() {
        return qEnvironmentVariable("VELKARO_BINARY_DIR") + QStringLiteral("/velkaro-cli");
    }

  private slots:
    void initTestCase() { static_cast<VelkaroApplication*>(qApp)->setMessageBoxes(&f.boxes); }
    void cleanupTestCase() {
        f.stop();
        operations::BackgroundTask::waitForAll();
    }

    // CHECKDB's answers that must never read as a sound database.
    void oddAnswersAreNoSuccess_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("failed without a message") << "flag"
                                                  << "未能检查数据库";
        QTest::newRow("a count beyond any number") << "huge"
                                                   << "无法修复的错误";
        QTest::newRow("a negative count") << "negative"
                                          << "无法修复的错误";
        QTest::newRow("the repair note on an error that is not DBCC's")
            << "foreign note"
            << "未能检查数据库（服务器错误 50000）";
    }
    void oddAnswersAreNoSuccess() {
        QFETCH(QString, fault);
        QFETCH(QString, firstLine);
        json faults;
        if (fault == "flag")
            faults = {{{"match", "DBCC CHECKDB('Sales'"}, {"action", "flag_error"}}};
        else if (fault == "huge")
            faults = {checkAnswers("Sales", {summary("99999999999999999999999", "Sales")})};
        else if (fault == "negative")
            faults = {checkAnswers("Sales", {summary("-5", "Sales")})};
        else
            faults = {checkAnswers(
                "Sales", {{{"number", 50000},
                           {"severity", 16},
                           {"text", "Something else went wrong. The error has been repaired."}}})};
        start(scenario("16.0.1000.6", {database("Sales", 5)}, faults));
        QCOMPARE(f.repair(QStringLiteral("Sales")), QStringLiteral("inform:数据库修复失败!"));
        QVERIFY2(details().section(u'\n', 0, 0).contains(firstLine), qPrintable(details()));
        QCOMPARE(f.server->userAccess("Sales"), std::optional<std::string>("MULTI_USER"));
    }

    // Texts whole at any length, and a character no encoding holds shown, never judged.
    void messageTexts_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("unpaired");
        QTest::newRow("20,000 characters") << 20000 << false;
        QTest::newRow("an unpaired surrogate") << 60 << true;
    }
    void messageTexts() {
        QFETCH(int, length);
        QFETCH(bool, unpaired);
        const json note = {{"number", 2593},
                           {"severity", 10},
                           {"text", "There are 12 rows in 1 pages for object \"T1\". "},
                           {"length", length},
                           {"unpaired_surrogate", unpaired}};
        start(scenario("16.0.1000.6", {database("Sales", 5)},
                       {{{"match", "DBCC CHECKDB('Sales'"}, {"messages", {note}}}}));
        QCOMPARE(f.repair(QStringLiteral("Sales")), QStringLiteral("inform:数据库修复完成!"));
        QVERIFY2(details().startsWith(QStringLiteral("数据库完好")), qPrintable(details()));
        // As the history keeps it.
        const std::vector<operations::RepairHistory::Run> runs = operations::RepairHistory().runs();
        QVERIFY(!runs.empty());
        const std::optional<repair::RepairReport> report =
            operations::RepairHistory::report(runs.back());
        QVERIFY(report);
        const auto& messages = report->statements.at(2).messages;
        // The scripted note comes after the server's own 2593 lines; the lone surrogate is one
        // unit more than the length asked for.
        const auto text = std::find_if(messages.rbegin(), messages.rend(),
                                       [](const auto& m) { return m.nativeError == 2593; });
        QVERIFY(text != messages.rend());
        QCOMPARE(text->text.size(), qsizetype(length + (unpaired ? 1 : 0)));
        // The driver converts to UTF-16 itself and puts its own replacement, "?", in place.
        if (unpaired)
            QVERIFY2(text->text.contains(QChar(0xFFFD)) || text->text.contains(u"f?or"),
                     qPrintable(text->text));
    }

    // A cancel while the driver's diagnostics of a huge DBCC answer are being read, by
    // "取消" in the window or by SIGTERM to the command line, at several moments: the
    // program lives on (or ends in order), the database is multi-user again and the run
    // has its finishing record.
    void cancelDuringAFloodOfMessages_data() {
        QTest::addColumn<bool>("window");
        QTest::addColumn<int>("afterMs");
        for (const int ms : {0, 700, 3000}) {
            QTest::addRow("window, %d ms into it", ms) << true << ms;
            QTest::addRow("command line, %d ms into it", ms) << false << ms;
        }
    }
    void cancelDuringAFloodOfMessages() {
        QFETCH(bool, window);
        QFETCH(int, afterMs);
        json flood = json::array();
        for (int i = 0; i < 40000; ++i)
            flood.push_back({{"number", 2593},
                             {"severity", 10},
                             {"text", "There are 1 rows in 1 pages for object \"T" +
                                          std::to_string(i) + "\"."}});
        start(scenario("16.0.1000.6", {database("Flood", 5)},
                       {{{"match", "DBCC CHECKDB('Flood'"}, {"messages", flood}}}));
        const QString check = QStringLiteral("DBCC CHECKDB('Flood'");
        if (window) {
            onceSent(check, afterMs, [this] { f.cancelWhenShown(); });
            const QString boxes = f.repair(QStringLiteral("Flood"));
            QVERIFY2(boxes.endsWith(QStringLiteral("inform:数据库修复已取消!")) ||
                         boxes == QStringLiteral("inform:数据库修复完成!"),
                     qPrintable(boxes));
        } else {
            QProcess cli;
            cli.setProcessEnvironment(commandLineEnvironment());
            cli.start(commandLine(),
                      {QStringLiteral("repair"), QStringLiteral("-s"), f.serverName(),
                       QStringLiteral("-d"), QStringLiteral("Flood")});
            QVERIFY(cli.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(sentSoFar(check), 60000);
            QTest::qWait(afterMs);
            ::kill(pid_t(cli.processId()), SIGTERM);
            // Past 32,767 records the driver ranks its whole list once, in a single call no
            // cancel can cut short: minutes on a loaded machine.
            QVERIFY2(cli.state() == QProcess::NotRunning || cli.waitForFinished(600000),
                     cli.readAll().constData());
            QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        }
        QTRY_COMPARE_WITH_TIMEOUT(f.server->userAccess("Flood"),
                                  std::optional<std::string>("MULTI_USER"), 30000);
        const std::vector<operations::RepairHistory::Run> runs = operations::RepairHistory().runs();
        QVERIFY(!runs.empty());
        QCOMPARE(runs.back().database, QStringLiteral("Flood"));
        QVERIFY(runs.back().finished);
        QVERIFY(!runs.back().unfinished());
    }

    // A history on a full disk: the "started" record cannot be written whole, so the run
    // does not start; nothing reaches the server after the listing, and what the history
    // held before is as it was, with no half line left behind (in a private mount
    // namespace).
    void fullHistoryDisk() {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
            QSKIP("needs root and unshare for a private mount namespace");
        start(scenario("16.0.1000.6", {database("Sales", 5)}, json::array()));
        const QTemporaryDir mountPoint;
        const QString script = QString::fromLatin1(FullDiskScript);
        QProcess cli;
        cli.setProcessEnvironment(commandLineEnvironment());
        cli.start(QStringLiteral("unshare"),
                  {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                   QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                   mountPoint.path(), commandLine(), f.serverName()});
        QVERIFY(cli.waitForFinished(120000));
        const QString out = QString::fromUtf8(cli.readAllStandardOutput());
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        QVERIFY2(out.contains(QStringLiteral("size=3846")), qPrintable(out + err));
        QVERIFY2(!out.contains(QStringLiteral("exit=0")), qPrintable(out + err));
        QVERIFY2((out + err).contains(QStringLiteral("无法写入修复历史")), qPrintable(out + err));
        for (const QString& sql : f.sqlOf(f.newLog()))
            QVERIFY2(!sql.contains(QStringLiteral("USE MASTER")) &&
                         !sql.contains(QStringLiteral("SINGLE_USER")) &&
                         !sql.contains(QStringLiteral("DBCC")),
                     qPrintable(sql));
        QCOMPARE(f.server->userAccess("Sales"), std::optional<std::string>("MULTI_USER"));
    }

    // Another session holds the database in single-user mode: the run leaves it alone, says
    // it could not check, and the database stays that session's.
    void anotherSessionHoldsTheDatabase() {
        start(scenario("16.0.1000.6", {database("Held", 5)}, json::array()));
        testsupport::OdbcSession holder;
        QVERIFY(holder
                    .connect(testsupport::OdbcSession::connectionString(f.server->tdsPort(), "sa",
                                                                        Password, "Held"))
                    .ok);
        QVERIFY(holder.exec(QStringLiteral("ALTER DATABASE [Held] SET SINGLE_USER")).ok);
        QCOMPARE(f.repair(QStringLiteral("Held")), QStringLiteral("inform:数据库修复失败!"));
        QCOMPARE(repairConnection(), QStringList{QStringLiteral("USE MASTER")});
        QVERIFY2(details().contains(QStringLiteral("修复前已处于单用户模式")),
                 qPrintable(details()));
        QVERIFY2(!details().contains(QStringLiteral("可能仍处于单用户模式")),
                 qPrintable(details()));
        QCOMPARE(f.server->userAccess("Held"), std::optional<std::string>("SINGLE_USER"));
    }

    // Two repairs of one database at once: the second is refused before its switch and sends
    // nothing that could touch the first's run; the first completes.
    void twoRepairsAtOnce() {
        start(scenario("16.0.1000.6", {database("Slow", 5, {{"check_ms", 3000}})}, json::array()));
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELKARO_PASSWORD"), QString::fromLatin1(Password));
        second.setProcessEnvironment(env);
        testsupport::WindowFixture::after(1000, [&] {
            second.start(qEnvironmentVariable("VELKARO_BINARY_DIR") +
                             QStringLiteral("/velkaro-cli"),
                         {QStringLiteral("repair"), QStringLiteral("-s"), f.serverName(),
                          QStringLiteral("-d"), QStringLiteral("Slow")});
        });
        QCOMPARE(f.repair(QStringLiteral("Slow")), QStringLiteral("inform:数据库修复完成!"));
        // It may well have ended while the window's run went on.
        QVERIFY2(second.state() == QProcess::NotRunning || second.waitForFinished(60000),
                 qPrintable(second.errorString()));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QVERIFY(second.exitCode() != 0);
        QCOMPARE(f.server->userAccess("Slow"), std::optional<std::string>("MULTI_USER"));
        // Nothing of the second run's touched the access mode.
        int switches = 0;
        for (const QString& sql : f.sqlOf(f.newLog()))
            switches += sql.contains(QStringLiteral("SINGLE_USER")) ||
                        sql.contains(QStringLiteral("MULTI_USER"));
        QCOMPARE(switches, 2);
    }

    // A database only owners and administrators may use goes back to that, on every version.
    void restrictedStaysRestricted_data() {
        QTest::addColumn<QString>("version");
        QTest::newRow("2008 R2") << "10.50.6000.34";
        QTest::newRow("2022") << "16.0.1000.6";
    }
    void restrictedStaysRestricted() {
        QFETCH(QString, version);
        start(scenario(version.toStdString(),
                       {database("Closed", 5, {{"access", "RESTRICTED_USER"}})}, json::array()));
        QCOMPARE(f.repair(QStringLiteral("Closed")), QStringLiteral("inform:数据库修复完成!"));
        const QStringList sent = repairConnection();
        QCOMPARE(sent.last(), QStringLiteral("ALTER DATABASE [Closed] SET RESTRICTED_USER"));
        QCOMPARE(f.server->userAccess("Closed"), std::optional<std::string>("RESTRICTED_USER"));
        QVERIFY2(details().contains(QStringLiteral("RESTRICTED_USER")), qPrintable(details()));
    }

    // Under a case-sensitive collation Sales and SALES are two databases: only the one
    // picked goes single-user, and the run gets into master although MASTER names nothing.
    void caseSensitiveNames() {
        start(scenario("16.0.1000.6", {database("Sales", 5), database("SALES", 6)}, json::array(),
                       "Latin1_General_CS_AS"));
        QCOMPARE(f.repair(QStringLiteral("Sales")), QStringLiteral("inform:数据库修复完成!"));
        const QStringList sent = repairConnection();
        QCOMPARE(sent.mid(0, 3),
                 (QStringList{"USE MASTER", "USE master",
                              "ALTER DATABASE [Sales] SET SINGLE_USER WITH NO_WAIT"}));
        for (const QString& sql : sent)
            QVERIFY2(!sql.contains(QStringLiteral("SALES")), qPrintable(sql));
    }
};

int main(int argc, char** argv) {
    VelkaroApplication app(argc, argv);
    TestMisbehavingServer test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_misbehavingserver.moc"
