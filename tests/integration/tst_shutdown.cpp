// The real program on Xvfb, driven with real mouse and key events: with a login stuck
// inside the driver, "退出" and the termination signals end it within its 2 s bound and
// with exit code 0; a signal during a repair cancels it and returns the database to
// multi-user mode without asking first; a private data-source folder left by a killed
// process is gone once it has started.

#include "standin/StandIn.h"
#include "testsupport/ExpectedStatements.h"
#include "testsupport/ExternalTool.h"
#include "testsupport/HostileEndpoint.h"
#include "testsupport/VirtualDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <sys/time.h>
#include <utime.h>

namespace {

// The program's own bound on its shut-down is 2 s; a login it waited for would hold it until
// the login's 15 s limit. Ending well inside that shows the bound held, however loaded the
// machine is (xdotool, the start of shut-down and the exit itself take their time too).
constexpr qint64 EndsWithinMs = 10000;
// Waits on conditions: this long only so that a loaded machine never runs out of it.
constexpr int WaitMs = 180000;

// Window-relative points of the controls (the window's fixed layout).
const QStringList ServerBox{QStringLiteral("196"), QStringLiteral("126")};
const QStringList PasswordBox{QStringLiteral("196"), QStringLiteral("221")};
const QStringList DatabaseBox{QStringLiteral("196"), QStringLiteral("245")};
const QStringList ExitButton{QStringLiteral("266"), QStringLiteral("288")};
const QStringList RepairButton{QStringLiteral("107"), QStringLiteral("288")};
const char* const Password = "Sekret-Pw-4711";

} // namespace

class TestShutdown : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void exitWithALoginStuck();
    void signalsEndIt_data();
    void signalsEndIt();
    void signalDuringARepair_data();
    void signalDuringARepair();

  private:
    QString xdo(const QStringList& args);
    void startProgram();
    void openListOf(quint16 port);
    void click(const QStringList& at);
    // The program's visible windows other than its main window.
    QStringList otherWindows();
    // The database list dropped down: a window of its own, not the "提示" progress dialog.
    bool dropDownShown();
    // Waits for the program's end; its time from now, -1 when it did not end.
    qint64 waitForEnd();

    testsupport::VirtualDisplay display_;
    std::unique_ptr<QProcess> program_;
    QTemporaryDir home_;
    QString window_;
};

void TestShutdown::initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("Xvfb and xdotool are needed (scripts/install-deps.sh)");
    QString why;
    QVERIFY2(display_.start(&why), qPrintable(why));
}

void TestShutdown::cleanupTestCase() {
    display_.stop();
}

QString TestShutdown::xdo(const QStringList& args) {
    return display_.xdotool(args);
}

void TestShutdown::startProgram() {
    QVERIFY(home_.isValid());
    program_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_.name());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral("data")));
    program_->setProcessEnvironment(env);
    program_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    testsupport::endWithThisProcess(*program_);
    program_->start(qEnvironmentVariable("VELKARO_BINARY_DIR") + QStringLiteral("/velkaro"), {});
    QVERIFY(program_->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(
        !(window_ = xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--pid"), QString::number(program_->processId())}))
             .isEmpty(),
        WaitMs);
    window_ = window_.split(u'\n').first();
}

QStringList TestShutdown::otherWindows() {
    QStringList windows = xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                               QStringLiteral("--pid"), QString::number(program_->processId())})
                              .split(u'\n', Qt::SkipEmptyParts);
    windows.removeAll(window_);
    return windows;
}

bool TestShutdown::dropDownShown() {
    const QStringList others = otherWindows();
    return others.size() == 1 &&
           xdo({QStringLiteral("getwindowname"), others.first()}) != QStringLiteral("提示");
}

// As the operator: the server typed, the password typed, "数据库名" opened.
void TestShutdown::click(const QStringList& at) {
    xdo(QStringList{QStringLiteral("mousemove"), QStringLiteral("--window"), window_} + at +
        QStringList{QStringLiteral("click"), QStringLiteral("1")});
}

void TestShutdown::openListOf(quint16 port) {
    click(ServerBox);
    xdo({QStringLiteral("key"), QStringLiteral("ctrl+a")});
    xdo({QStringLiteral("type"), QStringLiteral("127.0.0.1,%1").arg(port)});
    click(PasswordBox);
    xdo({QStringLiteral("type"), QString::fromLatin1(Password)});
    click(DatabaseBox);
}

qint64 TestShutdown::waitForEnd() {
    QElapsedTimer clock;
    clock.start();
    if (!program_->waitForFinished(WaitMs)) {
        program_->kill();
        program_->waitForFinished();
        return -1;
    }
    return clock.elapsed();
}

void TestShutdown::exitWithALoginStuck() {
    // What a killed process leaves: its folder, its data source file and its unheld lock.
    QTemporaryDir left(QDir::tempPath() + QStringLiteral("/velkaro-XXXXXX"));
    left.setAutoRemove(false);
    QVERIFY(left.isValid());
    for (const char* name : {"odbc.ini", "lock"}) {
        QFile f(left.filePath(QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const timeval old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    QCOMPARE(::utimes(QFile::encodeName(left.path()).constData(), old), 0);

    testsupport::HostileEndpoint silent(testsupport::HostileEndpoint::Behaviour::Silent);
    startProgram();
    QVERIFY(!QFileInfo::exists(left.path()));

    openListOf(silent.port());
    QTRY_VERIFY_WITH_TIMEOUT(!silent.received().empty(), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(otherWindows().size() == 1, WaitMs); // the progress dialog is up
    // "取消", once the dialog holds the keyboard: the login goes on unseen.
    const QString dialog = otherWindows().value(0);
    QTRY_VERIFY_WITH_TIMEOUT(
        xdo({QStringLiteral("getwindowfocus"), QStringLiteral("-f")}) == dialog, WaitMs);
    xdo({QStringLiteral("key"), QStringLiteral("Escape")});
    QTRY_VERIFY_WITH_TIMEOUT(otherWindows().isEmpty(), WaitMs);
    xdo(QStringList{QStringLiteral("mousemove"), QStringLiteral("--window"), window_} + ExitButton +
        QStringList{QStringLiteral("click"), QStringLiteral("1")});
    const qint64 took = waitForEnd();
    QVERIFY2(took >= 0 && took < EndsWithinMs, qPrintable(QString::number(took)));
    QCOMPARE(program_->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program_->exitCode(), 0);
}

void TestShutdown::signalsEndIt_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("duringLogin");
    QTest::newRow("SIGTERM during a login") << int(SIGTERM) << true;
    QTest::newRow("SIGHUP during a login") << int(SIGHUP) << true;
    QTest::newRow("SIGINT idle") << int(SIGINT) << false;
}

void TestShutdown::signalsEndIt() {
    QFETCH(int, signalNumber);
    QFETCH(bool, duringLogin);
    testsupport::HostileEndpoint silent(testsupport::HostileEndpoint::Behaviour::Silent);
    startProgram();
    if (duringLogin) {
        openListOf(silent.port());
        QTRY_VERIFY_WITH_TIMEOUT(!silent.received().empty(), WaitMs);
    }
    ::kill(pid_t(program_->processId()), signalNumber);
    const qint64 took = waitForEnd();
    QVERIFY2(took >= 0 && took < EndsWithinMs, qPrintable(QString::number(took)));
    QCOMPARE(program_->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program_->exitCode(), 0);
}

void TestShutdown::signalDuringARepair_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// As the close path after "yes", but with nobody asked: the running CHECKDB is cancelled,
// the database goes back to multi-user mode, and the program ends with code 0 (the
// outcome's message box does not wait for an answer).
void TestShutdown::signalDuringARepair() {
    QFETCH(int, signalNumber);
    const std::string scenario = R"({
      "server": {"version": "16.0.1000.6"},
      "logins": [{"name": "sa", "password": ")" +
                                 std::string(Password) + R"("}],
      "databases": [{"name": "Sales", "dbid": 5, "tables": ["Orders"]}],
      "faults": [{"match": "DBCC CHECKDB('Sales'", "delay_ms": 60000}]
    })";
    standin::StandIn server(scenario, {});
    server.start();
    auto sent = [&server] {
        QStringList sql;
        for (const standin::LogEntry& e : server.logEntries())
            if (!e.sql.empty())
                sql << QString::fromStdString(e.sql);
        return sql;
    };
    startProgram();
    openListOf(server.tdsPort());
    QTRY_VERIFY_WITH_TIMEOUT(sent().join(u' ').contains(QStringLiteral("sysdatabases")), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(dropDownShown(), WaitMs); // the list is filled and open
    // Sales picked from the open list by its first letters, as the operator may.
    xdo({QStringLiteral("type"), QStringLiteral("Sales")});
    xdo({QStringLiteral("key"), QStringLiteral("Return")});
    QTRY_VERIFY_WITH_TIMEOUT(otherWindows().isEmpty(), WaitMs);
    click(RepairButton);
    QTRY_VERIFY_WITH_TIMEOUT(sent().join(u' ').contains(QStringLiteral("DBCC CHECKDB")), WaitMs);
    ::kill(pid_t(program_->processId()), signalNumber);
    const qint64 took = waitForEnd();
    QVERIFY2(took >= 0, "the program did not end");
    QCOMPARE(program_->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program_->exitCode(), 0);
    const QStringList all = testsupport::expectedRepair(QStringLiteral("Sales"), 16);
    const QStringList repair =
        testsupport::withoutProgressReads(sent().mid(sent().indexOf(all[0])));
    QCOMPARE(repair, all.mid(0, 3) << all.last());
    QCOMPARE(server.userAccess("Sales"), std::optional<std::string>("MULTI_USER"));
}

QTEST_MAIN(TestShutdown)
#include "tst_shutdown.moc"
