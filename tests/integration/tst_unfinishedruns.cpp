// A repair cut off by kill -9, and the next start: the real program on Xvfb, driven with real
// mouse and key events through xdotool, against the stand-in. The run is killed during the
// single-user switch, during CHECKDB or during the per-table checks; at the next start the
// operator is asked, confirms with the password, and the tool reads the database's state and
// sends the multi-user statement only when it is single-user. "忽略" is not asked again.

#include "standin/StandIn.h"
#include "testsupport/ExternalTool.h"
#include "testsupport/VirtualDisplay.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

namespace {

// Window-relative points of the controls (the window's fixed layout).
const QStringList ServerBox{QStringLiteral("196"), QStringLiteral("126")};
const QStringList PasswordBox{QStringLiteral("196"), QStringLiteral("221")};
const QStringList DatabaseBox{QStringLiteral("196"), QStringLiteral("245")};
const QStringList RepairButton{QStringLiteral("107"), QStringLiteral("288")};
const char* const Password = "Unfinished-Pw-9";

const QString StateQuery = QStringLiteral("SELECT DATABASEPROPERTYEX(N'Fragile', 'UserAccess') AS "
                                          "UserAccess");
const QString MultiUser = QStringLiteral("ALTER DATABASE [Fragile] SET MULTI_USER");

// Every wait is on a condition; this long only so that a loaded machine (the driver's
// logins, Qt's start-up and painting) never runs out of it.
constexpr int WaitMs = 180000;

} // namespace

class TestUnfinishedRuns : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void killedRunIsRestoredAtTheNextStart_data();
    void killedRunIsRestoredAtTheNextStart();
    void ignoredRunIsNotAskedAgain();
    void commandLineRestoreClosesTheRun();

  private:
    QString xdo(const QStringList& args);
    // Starts the program with the case's own HOME and XDG folders; its main window.
    QString startProgram();
    void stopProgram();
    void click(const QString& window, const QStringList& at);
    // The repair of Fragile started as the operator does, killed once `until` was sent.
    void repairAndKill(const QString& until);
    // The program's visible windows other than its main window.
    QStringList otherWindows(const QString& main);
    // The database list dropped down: a window of its own, not the "提示" progress dialog.
    bool dropDownShown(const QString& main);
    QStringList sentSince(size_t from) const;
    QList<QJsonObject> history() const;

    testsupport::VirtualDisplay display_;
    std::unique_ptr<QProcess> program_;
    std::unique_ptr<QTemporaryDir> home_;
    std::unique_ptr<standin::StandIn> server_;
};

void TestUnfinishedRuns::initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("Xvfb and xdotool are needed (scripts/install-deps.sh)");
    QString why;
    QVERIFY2(display_.start(&why), qPrintable(why));
}

void TestUnfinishedRuns::cleanupTestCase() {
    stopProgram();
    display_.stop();
}

QString TestUnfinishedRuns::xdo(const QStringList& args) {
    return display_.xdotool(args);
}

QString TestUnfinishedRuns::startProgram() {
    program_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_.name());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home_->path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home_->filePath(QStringLiteral("data")));
    program_->setProcessEnvironment(env);
    program_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    testsupport::endWithThisProcess(*program_);
    program_->start(qEnvironmentVariable("VELKARO_BINARY_DIR") + QStringLiteral("/velkaro"), {});
    if (!program_->waitForStarted())
        return {};
    // The main window by its (ASCII) caption; dialogs are found apart from it.
    QString main;
    const QDeadlineTimer deadline(WaitMs);
    while (main.isEmpty() && !deadline.hasExpired()) {
        main = xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--pid"), QString::number(program_->processId()),
                    QStringLiteral("--name"), QStringLiteral("Velkaro")})
                   .split(u'\n')
                   .first();
        if (main.isEmpty())
            QTest::qWait(100);
    }
    return main;
}

void TestUnfinishedRuns::stopProgram() {
    if (!program_)
        return;
    program_->kill();
    program_->waitForFinished();
    program_.reset();
}

QStringList TestUnfinishedRuns::otherWindows(const QString& main) {
    QStringList windows = xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                               QStringLiteral("--pid"), QString::number(program_->processId())})
                              .split(u'\n', Qt::SkipEmptyParts);
    windows.removeAll(main);
    return windows;
}

bool TestUnfinishedRuns::dropDownShown(const QString& main) {
    const QStringList others = otherWindows(main);
    return others.size() == 1 &&
           xdo({QStringLiteral("getwindowname"), others.first()}) != QStringLiteral("提示");
}

void TestUnfinishedRuns::click(const QString& window, const QStringList& at) {
    xdo(QStringList{QStringLiteral("mousemove"), QStringLiteral("--window"), window} + at +
        QStringList{QStringLiteral("click"), QStringLiteral("1")});
}

QStringList TestUnfinishedRuns::sentSince(size_t from) const {
    QStringList sql;
    const std::vector<standin::LogEntry> entries = server_->logEntries();
    for (size_t i = from; i < entries.size(); ++i)
        if (entries[i].kind == standin::LogEntry::Kind::Batch)
            sql << QString::fromStdString(entries[i].sql);
    return sql;
}

QList<QJsonObject> TestUnfinishedRuns::history() const {
    QList<QJsonObject> records;
    QFile f(home_->filePath(QStringLiteral("data/velkaro/repair-history.jsonl")));
    if (!f.open(QIODevice::ReadOnly))
        return records;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            records << QJsonDocument::fromJson(line).object();
    return records;
}

void TestUnfinishedRuns::repairAndKill(const QString& until) {
    const QString main = startProgram();
    QVERIFY(!main.isEmpty());
    click(main, ServerBox);
    xdo({QStringLiteral("key"), QStringLiteral("ctrl+a")});
    xdo({QStringLiteral("type"), QStringLiteral("127.0.0.1,%1").arg(server_->tdsPort())});
    click(main, PasswordBox);
    xdo({QStringLiteral("type"), QString::fromLatin1(Password)});
    click(main, DatabaseBox);
    QTRY_VERIFY_WITH_TIMEOUT(sentSince(0).join(u' ').contains(QStringLiteral("sysdatabases")),
                             WaitMs);
    // The list drops down in a window of its own once it is filled; keys before that went to
    // the closed box.
    QTRY_VERIFY_WITH_TIMEOUT(dropDownShown(main), WaitMs);
    xdo({QStringLiteral("type"), QStringLiteral("Fragile")});
    xdo({QStringLiteral("key"), QStringLiteral("Return")});
    QTRY_VERIFY_WITH_TIMEOUT(otherWindows(main).isEmpty(), WaitMs);
    click(main, RepairButton);
    QTRY_VERIFY_WITH_TIMEOUT(sentSince(0).join(u'\n').contains(until), WaitMs);
    QTest::qWait(300); // the server is at it
    stopProgram();     // kill -9
}

void TestUnfinishedRuns::killedRunIsRestoredAtTheNextStart_data() {
    QTest::addColumn<QString>("cutAt");   // the statement the run is killed in
    QTest::addColumn<QString>("fault");   // how the server makes it last
    QTest::addColumn<bool>("singleUser"); // what the kill left
    QTest::newRow("single-user switch") << "ALTER DATABASE [Fragile] SET SINGLE_USER WITH NO_WAIT"
                                        << "answer held" << true;
    QTest::newRow("CHECKDB") << "DBCC CHECKDB('Fragile', REPAIR_REBUILD)"
                             << "slow check" << true;
    QTest::newRow("per-table checks")
        << "exec sp_msforeachtable 'DBCC CHECKTABLE(N''?'',REPAIR_REBUILD)'"
        << "slow check" << true;
    // Killed while the switch waited: the database never left multi-user mode.
    QTest::newRow("switch not yet made") << "ALTER DATABASE [Fragile] SET SINGLE_USER WITH NO_WAIT"
                                         << "slow switch" << false;
}

void TestUnfinishedRuns::killedRunIsRestoredAtTheNextStart() {
    QFETCH(QString, cutAt);
    QFETCH(QString, fault);
    QFETCH(bool, singleUser);
    nlohmann::json table = {{"name", "Parts"}};
    nlohmann::json database = {{"name", "Fragile"}, {"dbid", 5}};
    nlohmann::json faults = nlohmann::json::array();
    if (fault == "answer held")
        faults.push_back({{"match", "SET SINGLE_USER"}, {"delay_ms", 60000}, {"after", true}});
    else if (fault == "slow switch")
        faults.push_back({{"match", "SET SINGLE_USER"}, {"delay_ms", 60000}});
    else if (cutAt.contains(u"CHECKDB"))
        database["check_ms"] = 60000;
    else
        table["check_ms"] = 60000;
    database["tables"] = {table};
    const nlohmann::json scenario = {{"server", {{"version", "16.0.1000.6"}}},
                                     {"logins", {{{"name", "sa"}, {"password", Password}}}},
                                     {"databases", {database}},
                                     {"faults", faults}};
    server_ = std::make_unique<standin::StandIn>(scenario.dump(), standin::Options{});
    server_->start();
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());

    repairAndKill(cutAt);
    QCOMPARE(server_->userAccess("Fragile"),
             std::optional<std::string>(singleUser ? "SINGLE_USER" : "MULTI_USER"));
    // What the killed run left: its start, and no end.
    QList<QJsonObject> records = history();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].value(QStringLiteral("event")).toString(), QStringLiteral("started"));
    const QString runId = records[0].value(QStringLiteral("runId")).toString();

    // The next start asks; the operator types the password and confirms (Alt+C).
    const size_t before = server_->logEntries().size();
    const QString main = startProgram();
    QVERIFY(!main.isEmpty());
    QStringList dialogs;
    QTRY_VERIFY_WITH_TIMEOUT(!(dialogs = otherWindows(main)).isEmpty(), WaitMs);
    xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialogs.first()});
    xdo({QStringLiteral("type"), QString::fromLatin1(Password)});
    xdo({QStringLiteral("key"), QStringLiteral("alt+c")});

    // Settled once the outcome is recorded (it is shown right after).
    QTRY_VERIFY_WITH_TIMEOUT(history().size() == 2, WaitMs);
    records = history();
    QCOMPARE(records[1].value(QStringLiteral("event")).toString(), QStringLiteral("dealtWith"));
    QCOMPARE(records[1].value(QStringLiteral("runId")).toString(), runId);
    QCOMPARE(records[1].value(QStringLiteral("how")).toString(),
             singleUser ? QStringLiteral("restored") : QStringLiteral("multiUser"));
    const QStringList sent = sentSince(before);
    QVERIFY2(!sent.isEmpty(), "nothing was sent");
    QCOMPARE(sent.first(), StateQuery);
    if (singleUser) {
        // Sent again while the old session was still being rolled back, then through.
        QVERIFY2(sent.size() >= 2, qPrintable(sent.join(u'\n')));
        for (const QString& s : sent.mid(1))
            QCOMPARE(s, MultiUser);
    } else {
        QCOMPARE(sent, QStringList{StateQuery});
    }
    QCOMPARE(server_->userAccess("Fragile"), std::optional<std::string>("MULTI_USER"));
    stopProgram();
    server_.reset();
}

void TestUnfinishedRuns::ignoredRunIsNotAskedAgain() {
    const nlohmann::json scenario = {
        {"server", {{"version", "16.0.1000.6"}}},
        {"logins", {{{"name", "sa"}, {"password", Password}}}},
        {"databases",
         {{{"name", "Fragile"}, {"dbid", 5}, {"check_ms", 60000}, {"tables", {"Parts"}}}}}};
    server_ = std::make_unique<standin::StandIn>(scenario.dump(), standin::Options{});
    server_->start();
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
    repairAndKill(QStringLiteral("DBCC CHECKDB('Fragile', REPAIR_REBUILD)"));

    // The second start asks; "忽略" (Alt+I) closes the matter without a word to the server.
    const size_t before = server_->logEntries().size();
    QString main = startProgram();
    QVERIFY(!main.isEmpty());
    QStringList dialogs;
    QTRY_VERIFY_WITH_TIMEOUT(!(dialogs = otherWindows(main)).isEmpty(), WaitMs);
    xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialogs.first()});
    xdo({QStringLiteral("key"), QStringLiteral("alt+i")});
    QTRY_VERIFY_WITH_TIMEOUT(history().size() == 2, WaitMs);
    QCOMPARE(history()[1].value(QStringLiteral("how")).toString(), QStringLiteral("ignored"));
    QTRY_VERIFY_WITH_TIMEOUT(otherWindows(main).isEmpty(), WaitMs);
    stopProgram();

    // The third start shows the window alone.
    main = startProgram();
    QVERIFY(!main.isEmpty());
    QTest::qWait(3000);
    QCOMPARE(otherWindows(main), QStringList());
    stopProgram();
    QCOMPARE(server_->logEntries().size(), before);
    QCOMPARE(history().size(), 2);
    QCOMPARE(server_->userAccess("Fragile"), std::optional<std::string>("SINGLE_USER"));
    server_.reset();
}

// A command-line repair killed during CHECKDB on a server that rolls the cut session back
// for 5 s: velkaro-cli restore waits the rollback out, and records that the matter is dealt
// with, so the window's next start asks nothing.
void TestUnfinishedRuns::commandLineRestoreClosesTheRun() {
    const nlohmann::json scenario = {
        {"server", {{"version", "16.0.1000.6"}, {"rollback_ms", 5000}}},
        {"logins", {{{"name", "sa"}, {"password", Password}}}},
        {"databases",
         {{{"name", "Fragile"}, {"dbid", 5}, {"check_ms", 60000}, {"tables", {"Parts"}}}}}};
    server_ = std::make_unique<standin::StandIn>(scenario.dump(), standin::Options{});
    server_->start();
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home_->path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home_->filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("VELKARO_PASSWORD"), QString::fromLatin1(Password));
    const QString cli = qEnvironmentVariable("VELKARO_BINARY_DIR") + QStringLiteral("/velkaro-cli");
    const QStringList target{QStringLiteral("-s"),
                             QStringLiteral("127.0.0.1,%1").arg(server_->tdsPort()),
                             QStringLiteral("-d"), QStringLiteral("Fragile")};

    QProcess repair;
    repair.setProcessEnvironment(env);
    repair.start(cli, QStringList{QStringLiteral("repair")} + target);
    QTRY_VERIFY_WITH_TIMEOUT(sentSince(0).join(u'\n').contains(QStringLiteral("DBCC CHECKDB")),
                             30000);
    repair.kill();
    QVERIFY(repair.waitForFinished());
    QCOMPARE(server_->userAccess("Fragile"), std::optional<std::string>("SINGLE_USER"));

    const size_t before = server_->logEntries().size();
    QProcess restore;
    restore.setProcessEnvironment(env);
    restore.start(cli, QStringList{QStringLiteral("restore")} + target);
    QVERIFY(restore.waitForFinished(60000));
    QVERIFY2(restore.exitCode() == 0, restore.readAllStandardOutput().constData());
    QCOMPARE(server_->userAccess("Fragile"), std::optional<std::string>("MULTI_USER"));
    // Sent again while the cut session was rolled back, then through.
    QVERIFY2(sentSince(before).count(MultiUser) >= 2, qPrintable(sentSince(before).join(u'\n')));
    const QList<QJsonObject> records = history();
    QCOMPARE(records.last().value(QStringLiteral("event")).toString(), QStringLiteral("dealtWith"));
    QCOMPARE(records.last().value(QStringLiteral("how")).toString(), QStringLiteral("restored"));

    // The next start shows the window alone and sends nothing.
    const size_t beforeStart = server_->logEntries().size();
    const QString main = startProgram();
    QVERIFY(!main.isEmpty());
    QTest::qWait(3000);
    QCOMPARE(otherWindows(main), QStringList());
    stopProgram();
    QCOMPARE(server_->logEntries().size(), beforeStart);
    server_.reset();
}

QTEST_GUILESS_MAIN(TestUnfinishedRuns)
#include "tst_unfinishedruns.moc"
