// velkaro-cli as scripts run it: the real program against stand-ins on 127.0.0.1, its exit
// codes, its output and the statements each server received.

#include "standin/StandIn.h"
#include "testsupport/ExpectedStatements.h"
#include "testsupport/HostileEndpoint.h"
#include "testsupport/OdbcSession.h"
#include "testsupport/TdsProxy.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

const char* const Password = "Cli-secret-7;x";

json database(const std::string& name, int dbid, json extra = json::object()) {
    json d = {{"name", name}, {"dbid", dbid}, {"tables", {"T1", "T2"}}};
    d.update(extra);
    return d;
}

std::string scenario(const std::string& version, json databases, json extra = json::object()) {
    json s = {{"server", {{"version", version}}},
              {"logins", {{{"name", "sa"}, {"password", Password}}}},
              {"databases", std::move(databases)}};
    for (auto& [key, value] : extra.items()) {
        if (key == "server")
            s["server"].update(value);
        else
            s[key] = value;
    }
    return s.dump();
}

// Terminal columns, as a terminal draws them: CJK and full-width forms take two.
int columns(const QString& text) {
    int n = 0;
    for (const uint c : text.toUcs4())
        n += (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                     (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                     (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                     (c >= 0xFFE0 && c <= 0xFFE6)
                 ? 2
                 : 1;
    return n;
}

// Where each column after the first starts, in terminal columns: a column starts after a
// run of two or more blanks (the line's own indentation aside).
QList<int> columnStarts(const QString& line) {
    QList<int> starts;
    qsizetype first = 0;
    while (first < line.size() && line[first] == u' ')
        ++first;
    for (qsizetype i = first + 2; i < line.size(); ++i)
        if (line[i] != u' ' && line[i - 1] == u' ' && line[i - 2] == u' ')
            starts << columns(line.left(i));
    return starts;
}

struct Run {
    int code = -1;
    QString out, err;
    std::vector<QJsonObject> lines; // stdout as JSON lines
};

} // namespace

class TestCli : public QObject {
    Q_OBJECT

    std::vector<std::unique_ptr<standin::StandIn>> servers_;
    QTemporaryDir dir_;

    standin::StandIn& serve(const std::string& version, json databases,
                            json extra = json::object()) {
        servers_.push_back(std::make_unique<standin::StandIn>(
            scenario(version, std::move(databases), std::move(extra)), standin::Options{}));
        servers_.back()->start();
        return *servers_.back();
    }
    static QString nameOf(const standin::StandIn& s) {
        return QStringLiteral("127.0.0.1,%1").arg(s.tdsPort());
    }
    static QString program() {
        return qEnvironmentVariable("VELKARO_BINARY_DIR") + QStringLiteral("/velkaro-cli");
    }
    static QString historyPath() {
        return qEnvironmentVariable("XDG_DATA_HOME") +
               QStringLiteral("/velkaro/repair-history.jsonl");
    }
    static QProcessEnvironment environment(bool withPassword = true) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VELKARO_PASSWORD"));
        if (withPassword)
            env.insert(QStringLiteral("VELKARO_PASSWORD"), QString::fromLatin1(Password));
        return env;
    }
    static Run finish(QProcess& p) {
        Run r;
        // It may have ended inside an event loop the test ran meanwhile.
        if (p.state() != QProcess::NotRunning && !p.waitForFinished(60000))
            return r;
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        for (const QString& line : r.out.split(u'\n', Qt::SkipEmptyParts))
            r.lines.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
        return r;
    }
    static Run cli(const QStringList& args, QProcessEnvironment env = environment()) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program(), args);
        return finish(p);
    }
    // The statements of the first connection that logged in (the one doing the work).
    static QStringList workSql(const standin::StandIn& s) {
        QStringList sql;
        json first;
        for (const std::string& line : s.logLines()) {
            const json e = json::parse(line);
            if (first.is_null() && e.value("event", "") == "login" && e.value("ok", false))
                first = e["conn"];
            else if (!first.is_null() && e["conn"] == first && e.contains("sql"))
                sql << QString::fromStdString(e["sql"].get<std::string>());
        }
        return sql;
    }
    static QStringList allSql(const standin::StandIn& s) {
        QStringList sql;
        for (const std::string& line : s.logLines()) {
            const json e = json::parse(line);
            if (e.contains("sql"))
                sql << QString::fromStdString(e["sql"].get<std::string>());
        }
        return sql;
    }
    static bool touchesAccessMode(const QStringList& sql) {
        for (const QString& s : sql)
            if (s.contains(QStringLiteral("SINGLE_USER"), Qt::CaseInsensitive) ||
                s.contains(QStringLiteral("MULTI_USER"), Qt::CaseInsensitive) ||
                s.contains(QStringLiteral("sp_dboption"), Qt::CaseInsensitive))
                return true;
        return false;
    }
    // Waits until the server has received a statement holding text (20 s at most).
    static bool waitForStatement(const standin::StandIn& s, const QString& text) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            for (const QString& sql : allSql(s))
                if (sql.contains(text))
                    return true;
            QTest::qWait(20);
        }
        return false;
    }

  private slots:
    void init() {
        for (auto& s : servers_)
            s->stop();
        servers_.clear();
        QFile::remove(historyPath());
        // Certificates recorded for ports an earlier run's stand-ins had: each run's stand-ins
        // present new ones, which the tool would rightly refuse.
        QFile::remove(qEnvironmentVariable("XDG_CONFIG_HOME") +
                      QStringLiteral("/velkaro/velkaro.conf"));
    }
    void cleanupTestCase() { init(); }
    void cleanup() {
        // A test that made the history unwritable by putting a folder in its place.
        if (QFileInfo(historyPath()).isDir())
            QDir(historyPath()).removeRecursively();
    }

    void usage_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        QTest::newRow("no command") << QStringList{} << 64 << QStringLiteral("缺少命令");
        QTest::newRow("unknown command")
            << QStringList{"fix"} << 64 << QStringLiteral("未知的命令");
        QTest::newRow("password on the command line")
            << QStringList{"check", "-s", "127.0.0.1,1", "-d", "x", "--password", "p"} << 64
            << QStringLiteral("密码不能在命令行上给出");
        QTest::newRow("no database")
            << QStringList{"check", "-s", "127.0.0.1,1"} << 64 << QStringLiteral("没有数据库");
        QTest::newRow("jobs zero")
            << QStringList{"check", "-s", "127.0.0.1,1", "-d", "x", "-j", "0"} << 64
            << QStringLiteral("--jobs");
        QTest::newRow("version") << QStringList{"--version"} << 0
                                 << QString(); // checked on stdout below
    }
    void usage() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, says);
        const Run r = cli(args);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        if (args == QStringList{"--version"})
            QVERIFY2(r.out.startsWith(QStringLiteral("velkaro-cli ")), qPrintable(r.out));
    }

    // A check reports the damage with its code and never touches the access mode.
    void checkFindsDamage() {
        standin::StandIn& s =
            serve("16.0.1000.6",
                  {database("Sales", 5),
                   database("Ledger", 6,
                            {{"tables",
                              {{{"name", "Entries"}, {"damage", "repairable"}}, "Accounts"}}})});
        const Run r = cli({"check", "-s", nameOf(s), "-d", "Sales", "-d", "Ledger", "--json"});
        QCOMPARE(r.code, 1);
        QCOMPARE(r.lines.size(), size_t(2));
        QCOMPARE(r.lines[0]["database"].toString(), QStringLiteral("Sales"));
        QCOMPARE(r.lines[0]["outcome"].toString(), QStringLiteral("healthy"));
        QCOMPARE(r.lines[1]["database"].toString(), QStringLiteral("Ledger"));
        QCOMPARE(r.lines[1]["outcome"].toString(), QStringLiteral("damaged"));
        QCOMPARE(r.lines[1]["command"].toString(), QStringLiteral("check"));
        const QJsonObject checked = r.lines[1]["statements"].toArray().first().toObject();
        QCOMPARE(checked["sql"].toString(),
                 QStringLiteral("DBCC CHECKDB(N'Ledger') WITH NO_INFOMSGS, ALL_ERRORMSGS"));
        QVERIFY(checked["errorsFound"].toInt() > 0);
        // NO_INFOMSGS: the healthy database's check says nothing at all.
        QCOMPARE(r.lines[0]["statements"].toArray().first().toObject()["messages"].toArray().size(),
                 0);
        const QStringList sql = allSql(s);
        QVERIFY2(!touchesAccessMode(sql), qPrintable(sql.join(u'\n')));
        // Each check is in the history, apart from the repairs.
        Run h = cli({"history", "--kind", "check", "--json"});
        QCOMPARE(h.lines.size(), size_t(2));
        QCOMPARE(h.lines[0]["kind"].toString(), QStringLiteral("check"));
        QCOMPARE(h.lines[0]["outcome"].toString(), QStringLiteral("healthy"));
        QCOMPARE(h.lines[1]["outcome"].toString(), QStringLiteral("damaged"));
        QCOMPARE(h.lines[1]["statements"].toArray().first().toObject()["errorsFound"],
                 checked["errorsFound"]);
        h = cli({"history", "--kind", "repair", "--json"});
        QCOMPARE(h.lines.size(), size_t(0));
        h = cli({"history", "--outcome", "damaged"});
        QCOMPARE(h.code, 0);
        QVERIFY2(h.out.contains(QStringLiteral("Ledger")) &&
                     !h.out.contains(QStringLiteral("Sales")),
                 qPrintable(h.out));
    }

    // The administrator's [security] settings hold for scripts too: with only CA-signed
    // certificates accepted, a self-signed one is refused before any login reaches the server.
    void strictSettingRefusesSelfSigned() {
        standin::StandIn& s = serve("16.0.1000.6", {database("Sales", 5)});
        const QString conf =
            qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/velkaro/velkaro.conf");
        QVERIFY(QDir().mkpath(QFileInfo(conf).absolutePath()));
        QFile f(conf);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[security]\ncheckServerCertificate=true\n");
        f.close();
        const Run r = cli({"list", "-s", nameOf(s)});
        QCOMPARE(r.code, 2);
        for (const std::string& line : s.logLines())
            QVERIFY2(json::parse(line).value("event", "") != "login", line.c_str());
        QVERIFY(allSql(s).isEmpty());
    }

    // Bad values of history's filters are refused, not read as "nothing matches".
    void historyFilterValues_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("outcome") << QStringList{"history", "--outcome", "bogus"};
        QTest::newRow("kind") << QStringList{"history", "--kind", "both"};
    }
    void historyFilterValues() {
        QFETCH(QStringList, args);
        QCOMPARE(cli(args).code, 64);
    }

    // Three databases on two servers of different generations, in parallel: each server
    // receives exactly its version's repair statements, the system databases are left
    // alone, and each JSON line is the record the history holds.
    void repairAcrossServers() {
        standin::StandIn& old =
            serve("10.50.6000.34", {database("Sales", 5), database("Ledger", 6)});
        standin::StandIn& current = serve("16.0.1000.6", {database("Sales", 5)});
        const QString inventory = dir_.filePath(QStringLiteral("servers.txt"));
        QFile f(inventory);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral("# nightly\n%1 sql sa\n\n%2\n")
                    .arg(nameOf(old), nameOf(current))
                    .toUtf8());
        f.close();
        const Run r = cli(
            {"repair", "--inventory", inventory, "--all-user-databases", "--jobs", "2", "--json"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.lines.size(), size_t(3));
        const QStringList list{"Select * From sysdatabases order by [DbId]"};
        QCOMPARE(workSql(old), list + testsupport::expectedRepair("Sales", 10) +
                                   testsupport::expectedRepair("Ledger", 10));
        QCOMPARE(workSql(current), list + testsupport::expectedRepair("Sales", 16));
        QFile history(historyPath());
        QVERIFY(history.open(QIODevice::ReadOnly));
        std::vector<QJsonObject> records;
        for (const QByteArray& line : history.readAll().split('\n'))
            if (!line.isEmpty())
                records.push_back(QJsonDocument::fromJson(line).object());
        // Each run: a started record before its single-user switch, then its finished one.
        QCOMPARE(records.size(), size_t(6));
        for (const QJsonObject& line : r.lines) {
            QCOMPARE(line["outcome"].toString(), QStringLiteral("repaired"));
            const auto finished = std::find(records.begin(), records.end(), line);
            QVERIFY(finished != records.end());
            QCOMPARE((*finished)["event"].toString(), QStringLiteral("finished"));
            const auto started = std::find_if(records.begin(), finished, [&](const QJsonObject& o) {
                return o["event"] == QStringLiteral("started") && o["runId"] == line["runId"];
            });
            QVERIFY(started != finished);
            QCOMPARE((*started)["database"], line["database"]);
        }
        // The history command lists each run once.
        const Run h = cli({"history", "--json"});
        QCOMPARE(h.lines.size(), size_t(3));
    }

    // Single-user mode refused: the busy code, and who else is inside.
    void busyDatabase() {
        standin::StandIn& s =
            serve("16.0.1000.6",
                  {database("Busy", 5,
                            {{"users",
                              {{{"login", "clerk"}, {"host", "TILL-3"}, {"program", "Till"}}}}})});
        const Run r = cli({"repair", "-s", nameOf(s), "-d", "Busy"});
        QCOMPARE(r.code, 3);
        QVERIFY2(r.out.contains(QStringLiteral("clerk")) &&
                     r.out.contains(QStringLiteral("TILL-3")),
                 qPrintable(r.out));
        QCOMPARE(s.userAccess("Busy").value_or(""), std::string("MULTI_USER"));
    }

    // Ctrl-C during a slow check and during a repair's check: the statement is stopped,
    // every database is multi-user and the code is the cancelled one; a second Ctrl-C is
    // refused with a word.
    void cancel_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("check") << QStringLiteral("check");
        QTest::newRow("repair") << QStringLiteral("repair");
    }
    void cancel() {
        QFETCH(QString, command);
        standin::StandIn& s =
            serve("16.0.1000.6", {database("Slow", 5, {{"check_ms", 20000}}), database("Next", 6)});
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program(), {command, "-s", nameOf(s), "-d", "Slow", "-d", "Next"});
        QVERIFY(waitForStatement(s, QStringLiteral("DBCC CHECKDB")));
        const pid_t pid = pid_t(p.processId());
        QVERIFY2(pid > 0 && p.state() == QProcess::Running, qPrintable(p.readAllStandardError()));
        QElapsedTimer t;
        t.start();
        ::kill(pid, SIGINT);
        QTest::qWait(50);
        if (p.state() == QProcess::Running)
            ::kill(pid, SIGINT);
        const Run r = finish(p);
        QCOMPARE(r.code, 5);
        QVERIFY2(t.elapsed() < 10000, "the check was not stopped");
        QVERIFY2(r.err.contains(QStringLiteral("已取消")), qPrintable(r.err));
        QCOMPARE(s.userAccess("Slow").value_or(""), std::string("MULTI_USER"));
        QCOMPARE(s.userAccess("Next").value_or(""), std::string("MULTI_USER"));
        // Nothing more was started after the signal.
        for (const QString& sql : allSql(s))
            QVERIFY2(!sql.contains(QStringLiteral("Next")), qPrintable(sql));
    }

    // The access mode is read as the window's start-up check reads it: the version decides.
    void restore_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("2000") << "8.00.2039"
                              << QStringList{
                                     "Select * From sysdatabases order by [DbId]",
                                     "SELECT status FROM master.dbo.sysdatabases WHERE name = "
                                     "N'Alone'",
                                     "sp_dboption 'Alone','single user','false'",
                                     "SELECT status FROM master.dbo.sysdatabases WHERE name = "
                                     "N'Shared'"};
        QTest::newRow("2008 R2")
            << "10.50.6000.34"
            << QStringList{"Select * From sysdatabases order by [DbId]",
                           "SELECT DATABASEPROPERTYEX(N'Alone', 'UserAccess') AS UserAccess",
                           "sp_dboption 'Alone','single user','false'",
                           "SELECT DATABASEPROPERTYEX(N'Shared', 'UserAccess') AS UserAccess"};
    }
    void restore() {
        QFETCH(QString, version);
        QFETCH(QStringList, expected);
        standin::StandIn& s =
            serve(version.toStdString(),
                  {database("Alone", 5, {{"access", "SINGLE_USER"}}), database("Shared", 6)});
        QStringList args{"restore", "-s", nameOf(s), "-d", "Alone", "-d", "Shared", "--json"};
        if (version.startsWith(u"8."))
            args << "--allow-unencrypted"; // SQL Server 2000 has no TLS
        const Run r = cli(args);
        QCOMPARE(r.code, 0);
        QCOMPARE(s.userAccess("Alone").value_or(""), std::string("MULTI_USER"));
        QCOMPARE(workSql(s), expected);
        QCOMPARE(r.lines.size(), size_t(2));
        QCOMPARE(r.lines[0]["outcome"].toString(), QStringLiteral("restored"));
        QCOMPARE(r.lines[1]["outcome"].toString(), QStringLiteral("multi-user already"));
    }

    // The password is read from the environment or an owner-only file, and shows up in
    // neither the command line, the output nor the history.
    void passwordKeptOut() {
        standin::StandIn& s = serve("16.0.1000.6", {database("Sales", 5)});
        const QString file = dir_.filePath(QStringLiteral("pw"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(Password) + '\n');
        f.close();
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        Run r = cli({"repair", "-s", nameOf(s), "-d", "Sales", "--password-file", file},
                    environment(false));
        QCOMPARE(r.code, 64);
        QVERIFY2(r.err.contains(QStringLiteral("拒绝使用密码文件")), qPrintable(r.err));

        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        QProcess p;
        p.setProcessEnvironment(environment(false));
        p.start(program(),
                {"repair", "-s", nameOf(s), "-d", "Sales", "--password-file", file, "--json"});
        QVERIFY(p.waitForStarted());
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(p.processId()));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        QVERIFY(!cmdline.readAll().contains(Password));
        r = finish(p);
        QCOMPARE(r.code, 0);
        QVERIFY(!r.out.contains(QString::fromLatin1(Password)));
        QVERIFY(!r.err.contains(QString::fromLatin1(Password)));
        QFile history(historyPath());
        QVERIFY(history.open(QIODevice::ReadOnly));
        const QByteArray records = history.readAll();
        QVERIFY(!records.isEmpty() && !records.contains(Password));

        // The history command reads the record back, filtered.
        r = cli({"history", "--server", nameOf(s), "--outcome", "repaired", "--json"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.lines.size(), size_t(1));
        QCOMPARE(r.lines[0]["database"].toString(), QStringLiteral("Sales"));
        r = cli({"history", "--outcome", "failed", "--json"});
        QCOMPARE(r.lines.size(), size_t(0));
    }

    // A server without TLS (SQL Server 2000) gets no login from a script unless the script
    // allows it for that server: --allow-unencrypted for the servers given with --server, a
    // word at the end of its inventory line. Refused, the reason is given; allowed, the run
    // warns that the password went unprotected, whether the login worked or not. An answer
    // given in the window for the server does not count for scripts.
    void serverWithoutEncryption_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("inventoryLine"); // %1: the server
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("windowAnswered");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("login");
        QTest::addColumn<QString>("says");
        const QString refused = QStringLiteral(
            "服务器不支持加密（TLS），登录时密码只能以可还原的形式发送，只有 SQL Server 2000 "
            "或配置有误的服务器才会这样；没有发送密码。确认无误后，可用 --allow-unencrypted，"
            "或在服务器清单这一行的末尾加上 allow-unencrypted，允许向这台服务器发送");
        const QString warned = QStringLiteral("警告：服务器不支持加密，登录已以明文发送（密码只经过"
                                              "可还原的编码），之后的数据也以明文传输。");
        const QString right = QString::fromLatin1(Password);
        QTest::newRow("not allowed")
            << QStringList{} << QString() << right << false << 2 << false << refused;
        QTest::newRow("--allow-unencrypted") << QStringList{"--allow-unencrypted"} << QString()
                                             << right << false << 0 << true << warned;
        QTest::newRow("allowed, wrong password")
            << QStringList{"--allow-unencrypted"} << QString() << QStringLiteral("wrong") << false
            << 2 << true << warned;
        QTest::newRow("inventory word")
            << QStringList{} << QStringLiteral("%1 sql sa allow-unencrypted") << right << false << 0
            << true << warned;
        QTest::newRow("inventory word, default login")
            << QStringList{} << QStringLiteral("%1 allow-unencrypted") << right << false << 0
            << true << warned;
        QTest::newRow("inventory without the word") << QStringList{} << QStringLiteral("%1 sql sa")
                                                    << right << false << 2 << false << refused;
        QTest::newRow("option with an inventory only")
            << QStringList{"--allow-unencrypted"} << QStringLiteral("%1 sql sa") << right << false
            << 64 << false << QStringLiteral("--allow-unencrypted 只对 --server 给出的服务器有效");
        QTest::newRow("answered in the window")
            << QStringList{} << QString() << right << true << 2 << false << refused;
    }
    void serverWithoutEncryption() {
        QFETCH(QStringList, args);
        QFETCH(QString, inventoryLine);
        QFETCH(QString, password);
        QFETCH(bool, windowAnswered);
        QFETCH(int, code);
        QFETCH(bool, login);
        QFETCH(QString, says);
        standin::StandIn& s = serve("8.00.2039", {database("Sales", 5)});
        testsupport::TdsProxy proxy(s.tdsPort());
        const QString name = QStringLiteral("127.0.0.1,%1").arg(proxy.port());
        if (windowAnswered) {
            const QString conf =
                qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/velkaro/velkaro.conf");
            QVERIFY(QDir().mkpath(QFileInfo(conf).absolutePath()));
            QSettings settings(conf, QSettings::IniFormat);
            settings.setValue(QStringLiteral("serverCertificates/%1/trust").arg(name),
                              QStringLiteral("unencrypted"));
        }
        QStringList all{"list"};
        if (inventoryLine.isEmpty()) {
            all << "-s" << name;
        } else {
            const QString inventory = dir_.filePath(QStringLiteral("servers.txt"));
            QFile f(inventory);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(inventoryLine.arg(name).toUtf8() + '\n');
            f.close();
            all << "--inventory" << inventory;
        }
        QProcessEnvironment env = environment(false);
        env.insert(QStringLiteral("VELKARO_PASSWORD"), password);
        const Run r = cli(all + args, env);
        QCOMPARE(r.code, code);
        QVERIFY2((r.out + r.err).contains(says), qPrintable(r.out + r.err));
        QCOMPARE(proxy.sawLogin7(), login);
        if (!login)
            QVERIFY(!proxy.holdsPassword(password));
    }

    // --help speaks Chinese throughout, and its columns line up on a terminal however wide
    // the characters before them.
    void helpChineseAndAligned() {
        const Run r = cli({"--help"});
        QCOMPARE(r.code, 0);
        for (const char* english : {"Usage:", "Options:", "Arguments:", "Commands:"})
            QVERIFY2(!r.out.contains(QLatin1String(english)), english);
        QVERIFY(r.out.startsWith(QStringLiteral("用法：velkaro-cli 命令 [选项]")));
        const QString options =
            r.out.section(QStringLiteral("选项：\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
        QList<int> starts;
        for (const QString& line : options.split(u'\n')) {
            const QList<int> s = columnStarts(line);
            QVERIFY2(!s.isEmpty(), qPrintable(line));
            starts << s.first();
        }
        QVERIFY(starts.size() > 20);
        QCOMPARE(QSet<int>(starts.begin(), starts.end()).size(), 1);
    }

    // Bad values are refused before anything is sent, with the reason in Chinese: 64, or 3
    // (UNKNOWN) for a monitoring plugin's run.
    void badValues_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        const QStringList check{"check", "-s", "127.0.0.1,1", "-d", "x"};
        QTest::newRow("history outcome") << QStringList{"history", "--outcome", "bogus"} << 64
                                         << QStringLiteral("未知的结果：bogus");
        QTest::newRow("history kind")
            << QStringList{"history", "--kind", "both"} << 64 << QStringLiteral("未知的类型");
        QTest::newRow("history date")
            << QStringList{"history", "--since", "2026-13-01"} << 64 << QStringLiteral("日期无效");
        QTest::newRow("trust fingerprint")
            << QStringList{"trust", "-s", "127.0.0.1,1", "--fingerprint", "00:11"} << 64
            << QStringLiteral("指纹格式不对");
        QTest::newRow("jobs") << check + QStringList{"-j", "two"} << 64 << QStringLiteral("--jobs");
        QTest::newRow("maxdop") << check + QStringList{"--maxdop", "0"} << 64
                                << QStringLiteral("--maxdop");
        QTest::newRow("unknown option")
            << check + QStringList{"--fast"} << 64 << QStringLiteral("未知的选项：--fast");
        QTest::newRow("value missing")
            << QStringList{"check", "-s"} << 64 << QStringLiteral("缺少值");
        QTest::newRow("option of another command")
            << QStringList{"list", "-s", "127.0.0.1,1", "--physical-only"} << 64
            << QStringLiteral("--physical-only 只能用于 check");
        QTest::newRow("empty database") << QStringList{"check", "-s", "127.0.0.1,1", "-d", ""} << 64
                                        << QStringLiteral("数据库名不能为空");
        QTest::newRow("prometheus folder missing")
            << check + QStringList{"--prometheus-textfile", "/nonexistent/dir/v.prom"} << 64
            << QStringLiteral("目录不存在");
        QTest::newRow("nagios usage is UNKNOWN")
            << check + QStringList{"--nagios", "-j", "0"} << 3 << QStringLiteral("--jobs");
    }
    void badValues() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, says);
        const Run r = cli(args);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }

    // Under a case-sensitive collation Sales and SALES are two databases: the exact name
    // takes one, a wildcard both.
    void exactNameMatchesExactly_data() {
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<QStringList>("checked");
        QTest::newRow("exact") << QStringList{"Sales"} << QStringList{"Sales"};
        QTest::newRow("other case") << QStringList{"SALES"} << QStringList{"SALES"};
        QTest::newRow("wildcard") << QStringList{"sal*"} << QStringList{"Sales", "SALES"};
    }
    void exactNameMatchesExactly() {
        QFETCH(QStringList, patterns);
        QFETCH(QStringList, checked);
        standin::StandIn& s = serve("16.0.1000.6", {database("Sales", 5), database("SALES", 6)},
                                    {{"server", {{"collation", "Latin1_General_CS_AS"}}}});
        QStringList args{"check", "-s", nameOf(s), "--json"};
        for (const QString& p : patterns)
            args << "-d" << p;
        const Run r = cli(args);
        QCOMPARE(r.code, 0);
        QStringList got;
        for (const QJsonObject& line : r.lines)
            got << line["database"].toString();
        QCOMPARE(got, checked);
        QStringList sent;
        for (const QString& sql : allSql(s))
            if (sql.startsWith(QStringLiteral("DBCC CHECKDB")))
                sent << sql;
        QCOMPARE(sent.size(), checked.size());
    }

    // list --json: one object per database with its server, name and number, whatever the
    // name holds.
    void listJson() {
        standin::StandIn& s =
            serve("16.0.1000.6",
                  {database("Quote\"d", 5), database("[Brackets]", 6), database("销售数据", 7)});
        const Run r = cli({"list", "-s", nameOf(s), "--json"});
        QCOMPARE(r.code, 0);
        std::vector<QJsonObject> user;
        for (const QJsonObject& line : r.lines) {
            const QStringList keys = line.keys();
            QCOMPARE(QSet<QString>(keys.begin(), keys.end()),
                     (QSet<QString>{"server", "database", "dbid"}));
            QCOMPARE(line["server"].toString(), nameOf(s));
            if (line["dbid"].toInt() > 4)
                user.push_back(line);
        }
        QCOMPARE(user.size(), size_t(3));
        QCOMPARE(user[0],
                 (QJsonObject{{"server", nameOf(s)}, {"database", "Quote\"d"}, {"dbid", 5}}));
        QCOMPARE(user[1]["database"].toString(), QStringLiteral("[Brackets]"));
        QCOMPARE(user[2]["database"].toString(), QStringLiteral("销售数据"));
        QCOMPARE(user[2]["dbid"].toInt(), 7);
    }

    // The table stays one line per database: a Chinese name, a server message holding a line
    // break and a tab (shown escaped), a busy database; the columns line up by terminal width.
    void tableOneLinePerDatabase() {
        standin::StandIn& s =
            serve("16.0.1000.6",
                  {database("销售", 5), database("Archive", 6),
                   database("Busy", 7, {{"users", {{{"login", "clerk"}, {"host", "TILL-3"}}}}})},
                  {{"faults",
                    {{{"match", "CHECKDB('Archive'"},
                      {"error", {{"number", 50000}, {"text", "first line\nsecond\tpart"}}}}}}});
        const Run r = cli({"repair", "-s", nameOf(s), "-d", "销售", "-d", "Archive", "-d", "Busy"});
        QCOMPARE(r.code, 3); // busy is the most serious
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[0].startsWith(QStringLiteral("服务器")), qPrintable(lines[0]));
        QVERIFY2(lines[1].contains(QStringLiteral("完好")), qPrintable(lines[1]));
        QVERIFY2(lines[2].contains(QStringLiteral("无法检查")) &&
                     lines[2].contains(QStringLiteral(
                         "错误 50000，服务器的原话：“first line\\u{000A}second\\u{0009}part”")),
                 qPrintable(lines[2]));
        QVERIFY2(lines[3].contains(QStringLiteral("数据库正被使用")) &&
                     lines[3].contains(QStringLiteral("clerk")),
                 qPrintable(lines[3]));
        const QList<int> header = columnStarts(lines[0]);
        QCOMPARE(header.size(), 3);
        for (const QString& line : lines.mid(1)) {
            // A line whose 说明 is empty ends after its 结果.
            const QList<int> starts = columnStarts(line).mid(0, 3);
            QVERIFY2(starts.size() >= 2, qPrintable(line));
            QCOMPARE(starts, header.mid(0, starts.size()));
        }
        // --quiet leaves out what is fine.
        const Run quiet = cli({"repair", "-s", nameOf(s), "-d", "销售", "-d", "Archive", "-q"});
        QCOMPARE(quiet.code, 4);
        QVERIFY2(!quiet.out.contains(QStringLiteral("销售")) &&
                     quiet.out.contains(QStringLiteral("Archive")),
                 qPrintable(quiet.out));
        const Run silent = cli({"check", "-s", nameOf(s), "-d", "销售", "--quiet"});
        QCOMPARE(silent.code, 0);
        QCOMPARE(silent.out, QString());
    }

    // Another session holds the database single-user: could not check, no restore, nothing
    // left for the window to undo.
    void heldElsewhere() {
        standin::StandIn& s = serve("16.0.1000.6", {database("Held", 5)});
        testsupport::OdbcSession holder;
        QVERIFY(holder
                    .connect(testsupport::OdbcSession::connectionString(s.tdsPort(), "sa", Password,
                                                                        "Held"))
                    .ok);
        QVERIFY(holder.exec(QStringLiteral("ALTER DATABASE [Held] SET SINGLE_USER")).ok);
        const Run r = cli({"repair", "-s", nameOf(s), "-d", "Held", "--json"});
        QCOMPARE(r.code, 3);
        QCOMPARE(r.lines.size(), size_t(1));
        QCOMPARE(r.lines[0]["outcome"].toString(), QStringLiteral("heldElsewhere"));
        QVERIFY(!r.lines[0]["mayBeSingleUser"].toBool());
        QCOMPARE(s.userAccess("Held").value_or(""), std::string("SINGLE_USER"));
        const Run table = cli({"repair", "-s", nameOf(s), "-d", "Held"});
        QVERIFY2(table.out.contains(QStringLiteral("另一会话以单用户模式占用该数据库")) &&
                     !table.out.contains(QStringLiteral("MULTI_USER")),
                 qPrintable(table.out));
    }

    // A history that cannot be written: the repair does not start, and nothing is sent after
    // the listing.
    void historyUnwritable() {
        standin::StandIn& s = serve("16.0.1000.6", {database("Sales", 5)});
        QVERIFY(QDir().mkpath(historyPath())); // a folder where the file should be
        const Run r = cli({"repair", "-s", nameOf(s), "-d", "Sales"});
        QCOMPARE(r.code, 4);
        QVERIFY2(r.out.contains(QStringLiteral("无法写入修复历史，修复未开始")) &&
                     r.out.contains(QStringLiteral("未开始")),
                 qPrintable(r.out));
        QCOMPARE(workSql(s), QStringList{"Select * From sysdatabases order by [DbId]"});
        QVERIFY(!touchesAccessMode(allSql(s)));
    }

    // --nagios: one status line with perfdata, and the plugin guidelines' codes.
    void nagios_data() {
        QTest::addColumn<QStringList>("databases");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("starts");
        QTest::newRow("healthy") << QStringList{"Sales"} << true << 0
                                 << QStringLiteral("VELKARO OK - 1 个数据库：1 完好");
        QTest::newRow("damaged") << QStringList{"Sales", "Ledger"} << true << 2
                                 << QStringLiteral(
                                        "VELKARO CRITICAL - 2 个数据库：1 完好，1 发现损坏");
        QTest::newRow("offline named")
            << QStringList{"Off"} << true << 1 << QStringLiteral("VELKARO WARNING - ");
        QTest::newRow("offline passed over")
            << QStringList{"--all"} << true << 1 << QStringLiteral("VELKARO WARNING - ");
        QTest::newRow("unreachable")
            << QStringList{"Sales"} << false << 2 << QStringLiteral("VELKARO CRITICAL - ");
    }
    void nagios() {
        QFETCH(QStringList, databases);
        QFETCH(bool, reachable);
        QFETCH(int, code);
        QFETCH(QString, starts);
        json onServer = {database("Sales", 5), database("Off", 6, {{"state", "OFFLINE"}})};
        if (databases.contains(QStringLiteral("Ledger")))
            onServer.push_back(database(
                "Ledger", 7, {{"tables", {{{"name", "Entries"}, {"damage", "repairable"}}}}}));
        standin::StandIn& s = serve("16.0.1000.6", onServer);
        QString server = nameOf(s);
        if (!reachable) {
            s.stop();
            server = QStringLiteral("127.0.0.1,%1").arg(s.tdsPort());
        }
        QStringList args{"check", "--nagios", "-s", server};
        for (const QString& d : databases)
            args << (d == u"--all" ? QStringList{"--all-user-databases"} : QStringList{"-d", d});
        const Run r = cli(args);
        QCOMPARE(r.code, code);
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(starts), qPrintable(lines[0]));
        if (reachable && databases.contains(QStringLiteral("Sales")))
            QVERIFY2(
                lines[0].contains(
                    QStringLiteral("| '%1/Sales errors'=0;;0;0 '%1/Sales seconds'=").arg(server)),
                qPrintable(lines[0]));
        if (databases.contains(QStringLiteral("Ledger")))
            QVERIFY2(QRegularExpression(QStringLiteral("'[^']*/Ledger errors'=[1-9][0-9]*;;0;0"))
                         .match(lines[0])
                         .hasMatch(),
                     qPrintable(lines[0]));
    }

    // The textfile for node_exporter: written whole, every family with HELP and TYPE, label
    // values escaped; promtool, where installed, accepts it.
    void prometheusTextfile() {
        standin::StandIn& s =
            serve("16.0.1000.6",
                  {database("Sales", 5), database("We\"ird\\name", 6),
                   database("Ledger", 7,
                            {{"tables", {{{"name", "Entries"}, {"damage", "repairable"}}}}})});
        const QString file = dir_.filePath(QStringLiteral("velkaro.prom"));
        const Run r = cli({"check", "-s", nameOf(s), "--all-user-databases", "-q",
                           "--prometheus-textfile", file});
        QCOMPARE(r.code, 1);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        const QString server = nameOf(s);
        for (const QString& sample :
             {QStringLiteral("velkaro_server_up{server=\"%1\"} 1"),
              QStringLiteral("velkaro_check_success{server=\"%1\",database=\"Sales\"} 1"),
              QStringLiteral("velkaro_errors_found{server=\"%1\",database=\"Sales\"} 0"),
              QStringLiteral(
                  "velkaro_check_success{server=\"%1\",database=\"We\\\"ird\\\\name\"} 1")})
            QVERIFY2(text.contains(sample.arg(server) + u'\n'), qPrintable(text));
        QVERIFY2(QRegularExpression(
                     QStringLiteral(
                         "velkaro_errors_found\\{server=\"[^\"]+\",database=\"Ledger\"\\} [1-9]"))
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
        for (const char* family :
             {"velkaro_server_up", "velkaro_check_success", "velkaro_errors_found",
              "velkaro_check_duration_seconds", "velkaro_check_timestamp_seconds"}) {
            QVERIFY2(text.contains(QStringLiteral("# HELP %1 ").arg(QLatin1String(family))),
                     family);
            QVERIFY2(text.contains(QStringLiteral("# TYPE %1 gauge\n").arg(QLatin1String(family))),
                     family);
        }
        // Nothing but the file itself is left in the folder.
        QCOMPARE(QDir(dir_.path()).entryList({QStringLiteral("velkaro.prom*")}, QDir::Files),
                 QStringList{"velkaro.prom"});
        const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
        if (promtool.isEmpty())
            QSKIP("promtool is not installed (Debian: prometheus)");
        QProcess p;
        p.start(promtool, {"check", "metrics"});
        QVERIFY(p.waitForStarted());
        p.write(text.toUtf8());
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(30000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardOutput() + p.readAllStandardError());
    }

    // SIGTERM while the login waits on a server that never answers ends the run within 2 s.
    void signalDuringLogin() {
        testsupport::HostileEndpoint silent(testsupport::HostileEndpoint::Behaviour::Silent);
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program(), {"list", "-s", QStringLiteral("127.0.0.1,%1").arg(silent.port())});
        QVERIFY(p.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        while (silent.received().empty() && waited.elapsed() < 20000)
            QTest::qWait(20);
        QVERIFY(!silent.received().empty());
        QElapsedTimer t;
        t.start();
        ::kill(pid_t(p.processId()), SIGTERM);
        const Run r = finish(p);
        QCOMPARE(r.code, 5);
        QVERIFY2(t.elapsed() < 2000 + 1500, qPrintable(QString::number(t.elapsed())));
    }

    // A server that stops answering (SIGSTOP) during the repair's check: Ctrl-C gives the
    // unanswered cancel up after 10 s and restores over a new connection, whose login gives
    // up after 15 s when the server stays stopped; the run then says the database may be
    // single-user. Either way it has ended within 10 s + 15 s + 2 s.
    void cancelAgainstAStoppedServer_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("resumes");
        QTest::newRow("repair, stays stopped") << "repair" << false;
        QTest::newRow("repair, back during the restore") << "repair" << true;
        // Nothing to restore: given up after the cancel's bound alone.
        QTest::newRow("check, stays stopped") << "check" << false;
    }
    void cancelAgainstAStoppedServer() {
        QFETCH(QString, command);
        QFETCH(bool, resumes);
        const QString log = dir_.filePath(QStringLiteral("stalled.jsonl"));
        QFile::remove(log);
        QFile file(dir_.filePath(QStringLiteral("stalled.json")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(
            scenario("16.0.1000.6", {database("Sales", 5, {{"check_ms", 60000}})})));
        file.close();
        QProcess server;
        server.start(qEnvironmentVariable("VELKARO_BINARY_DIR") +
                         QStringLiteral("/standin/sqlstandin"),
                     {"--listen", "127.0.0.1:0", "--scenario", file.fileName(), "--log", log});
        QVERIFY(server.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine(), 10000);
        const QString tds = QString::fromUtf8(server.readLine()).trimmed();
        QVERIFY2(tds.startsWith(QStringLiteral("tds 127.0.0.1:")), qPrintable(tds));
        const pid_t serverPid = pid_t(server.processId());
        const auto sentCheck = [&log] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) && f.readAll().contains("DBCC CHECKDB");
        };
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program(), {command, "-s", QStringLiteral("127.0.0.1,%1").arg(tds.section(u':', 1)),
                            "-d", "Sales", "--json"});
        QTRY_VERIFY_WITH_TIMEOUT(sentCheck(), 30000);
        ::kill(serverPid, SIGSTOP);
        QElapsedTimer t;
        t.start();
        ::kill(pid_t(p.processId()), SIGINT);
        if (resumes) {
            // Past the cancel's bound the connection is given up; the restore's login then
            // finds the server back.
            QTRY_VERIFY_WITH_TIMEOUT(t.elapsed() > 12000, 20000);
            ::kill(serverPid, SIGCONT);
        }
        const bool ended = p.waitForFinished(90000);
        const qint64 took = t.elapsed();
        ::kill(serverPid, SIGCONT);
        server.kill();
        server.waitForFinished();
        QVERIFY(ended);
        const Run r = finish(p);
        // The bound's parts, and what a loaded machine adds to starting and ending.
        QVERIFY2(took < (command == u"repair" ? 27000 : 12000) + 3000,
                 qPrintable(QString::number(took)));
        QCOMPARE(r.code, 5);
        if (command == u"check")
            return; // its connection was given up: no record to show
        QCOMPARE(r.lines.size(), size_t(1));
        QCOMPARE(r.lines[0]["mayBeSingleUser"].toBool(), !resumes);
    }

    // status: the facts of each database as the server has them; check over every user
    // database passes over the offline, restoring and read-only ones, saying so.
    void statusAndSkipping() {
        standin::StandIn& s = serve(
            "16.0.1000.6",
            {database("Off", 5, {{"state", "OFFLINE"}}),
             database("Rest", 6, {{"state", "RESTORING"}}),
             database("RO", 7, {{"read_only", true}}),
             database("A", 8,
                      {{"recovery_model", "FULL"},
                       {"size_mb", 100},
                       {"users", 2},
                       {"last_good_check", "2026-12-16T03:00:00"},
                       {"backups", {{{"type", "full"}, {"finished", "2026-12-15T02:00:00"}}}}}),
             database("B", 9)});
        const QString prom = dir_.filePath(QStringLiteral("status.prom"));
        const Run r = cli({"status", "-s", nameOf(s), "--all-user-databases", "--json",
                           "--prometheus-textfile", prom});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.lines.size(), size_t(5));
        const QStringList expectedKeys{"server",
                                       "database",
                                       "state",
                                       "userAccess",
                                       "readOnly",
                                       "recoveryModel",
                                       "sizeMB",
                                       "lastFullBackup",
                                       "lastDiffBackup",
                                       "lastLogBackup",
                                       "lastGoodCheck",
                                       "sessions",
                                       "autoUpdateStatsAsync"};
        std::map<QString, QJsonObject> byName;
        for (const QJsonObject& line : r.lines) {
            QStringList keys = line.keys();
            keys.sort();
            QStringList want = expectedKeys;
            want.sort();
            QCOMPARE(keys, want);
            byName[line["database"].toString()] = line;
        }
        QCOMPARE(byName["Off"]["state"].toString(), QStringLiteral("OFFLINE"));
        QCOMPARE(byName["Rest"]["state"].toString(), QStringLiteral("RESTORING"));
        QCOMPARE(byName["RO"]["readOnly"].toBool(), true);
        const QJsonObject& a = byName["A"];
        QCOMPARE(a["state"].toString(), QStringLiteral("ONLINE"));
        QCOMPARE(a["userAccess"].toString(), QStringLiteral("MULTI_USER"));
        QCOMPARE(a["recoveryModel"].toString(), QStringLiteral("FULL"));
        QCOMPARE(a["lastFullBackup"].toString(), QStringLiteral("2026-12-15T02:00:00Z"));
        QCOMPARE(a["lastGoodCheck"].toString(), QStringLiteral("2026-12-16T03:00:00Z"));
        QCOMPARE(a["sessions"].toInt(), 2);
        QVERIFY(byName["B"]["lastFullBackup"].isNull());
        QFile f(prom);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString metrics = QString::fromUtf8(f.readAll());
        QVERIFY2(metrics.contains(
                     QStringLiteral(
                         "velkaro_last_full_backup_timestamp_seconds{server=\"%1\",database=\"A\"} "
                         "1797300000\n")
                         .arg(nameOf(s))),
                 qPrintable(metrics));
        QVERIFY2(metrics.contains(
                     QStringLiteral(
                         "velkaro_last_good_check_timestamp_seconds{server=\"%1\",database=\"A\"} "
                         "1797390000\n")
                         .arg(nameOf(s))),
                 qPrintable(metrics));

        const Run table = cli({"status", "-s", nameOf(s), "-d", "A"});
        QVERIFY2(table.out.contains(QStringLiteral("2026-12-15 02:00")) &&
                     table.out.contains(QStringLiteral("上次完整备份")),
                 qPrintable(table.out));

        const Run check = cli({"check", "-s", nameOf(s), "--all-user-databases", "--json"});
        QCOMPARE(check.code, 0);
        QStringList skipped, checked;
        for (const QJsonObject& line : check.lines)
            (line["outcome"] == QStringLiteral("skipped") ? skipped : checked)
                << line["database"].toString();
        QCOMPARE(skipped, (QStringList{"Off", "Rest", "RO"}));
        QCOMPARE(checked, (QStringList{"A", "B"}));
        QStringList sent;
        for (const QString& sql : allSql(s))
            if (sql.startsWith(QStringLiteral("DBCC CHECKDB")))
                sent << sql;
        QCOMPARE(sent, (QStringList{"DBCC CHECKDB(N'A') WITH NO_INFOMSGS, ALL_ERRORMSGS",
                                    "DBCC CHECKDB(N'B') WITH NO_INFOMSGS, ALL_ERRORMSGS"}));
        const Run said = cli({"check", "-s", nameOf(s), "--all-user-databases"});
        QVERIFY2(said.out.contains(QStringLiteral("数据库不在线（OFFLINE），没有检查")) &&
                     said.out.contains(QStringLiteral("数据库只读，没有检查")),
                 qPrintable(said.out));
        // Named, an offline database is tried, and its refusal reported.
        const Run named = cli({"check", "-s", nameOf(s), "-d", "Off", "--json"});
        QCOMPARE(named.code, 4);
        QCOMPARE(named.lines.at(0)["outcome"].toString(), QStringLiteral("failed"));
    }

    // The real node_exporter, on 127.0.0.1, reads the file: the tool's metrics of a healthy
    // and a damaged database come out of its /metrics, and it reports no scrape error.
    void nodeExporterReadsTheFile() {
        const QString exporter =
            QStandardPaths::findExecutable(QStringLiteral("prometheus-node-exporter"));
        if (exporter.isEmpty())
            QSKIP("prometheus-node-exporter is not installed (Debian: prometheus-node-exporter)");
        standin::StandIn& s =
            serve("16.0.1000.6",
                  {database("Sales", 5),
                   database("Ledger", 6,
                            {{"tables", {{{"name", "Entries"}, {"damage", "repairable"}}}}})});
        const QString textfiles = dir_.filePath(QStringLiteral("textfiles"));
        QVERIFY(QDir().mkpath(textfiles));
        const Run r = cli({"check", "-s", nameOf(s), "-d", "Sales", "-d", "Ledger", "-q",
                           "--prometheus-textfile", textfiles + QStringLiteral("/velkaro.prom")});
        QCOMPARE(r.code, 1);

        // A port free a moment ago; the exporter binds it at once.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        QProcess node;
        node.setProcessChannelMode(QProcess::MergedChannels);
        node.start(exporter, {QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port),
                              "--collector.disable-defaults", "--collector.textfile",
                              QStringLiteral("--collector.textfile.directory=%1").arg(textfiles)});
        QVERIFY(node.waitForStarted());
        const auto scrape = [port] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (!socket.waitForConnected(2000))
                return QString();
            socket.write("GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
            QByteArray answer;
            while (socket.waitForReadyRead(5000))
                answer += socket.readAll();
            return QString::fromUtf8(answer);
        };
        QString metrics;
        QElapsedTimer t;
        t.start();
        while (!metrics.contains(QStringLiteral("velkaro_")) && t.elapsed() < 30000) {
            metrics = scrape();
            if (!metrics.contains(QStringLiteral("velkaro_")))
                QTest::qWait(100);
        }
        node.kill();
        node.waitForFinished();
        const QString server = nameOf(s);
        QVERIFY2(metrics.contains(
                     QStringLiteral("velkaro_errors_found{database=\"Sales\",server=\"%1\"} 0\n")
                         .arg(server)),
                 qPrintable(metrics + node.readAll()));
        QVERIFY2(QRegularExpression(
                     QStringLiteral(
                         "velkaro_errors_found\\{database=\"Ledger\",server=\"[^\"]+\"\\} [1-9]"))
                     .match(metrics)
                     .hasMatch(),
                 qPrintable(metrics));
        QVERIFY2(metrics.contains(QStringLiteral("node_textfile_scrape_error 0\n")),
                 qPrintable(metrics));
    }

    // An inventory line's own login and password file: used for that server only, and held
    // to the rules of --password-file; the other lines keep the run's password.
    void perServerCredentials() {
        standin::StandIn& own =
            serve("16.0.1000.6", {database("Sales", 5)},
                  {{"logins", {{{"name", "monitor"}, {"password", "Own-pw-9"}}}}});
        standin::StandIn& shared = serve("16.0.1000.6", {database("Ledger", 5)});
        const QString pw = dir_.filePath(QStringLiteral("own.password"));
        QFile f(pw);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("Own-pw-9\n");
        f.close();
        const QString inventory = dir_.filePath(QStringLiteral("own.inventory"));
        QFile inv(inventory);
        QVERIFY(inv.open(QIODevice::WriteOnly | QIODevice::Truncate));
        inv.write(QStringLiteral("%1 sql monitor %2\n%3\n")
                      .arg(nameOf(own), pw, nameOf(shared))
                      .toUtf8());
        inv.close();
        QFile::setPermissions(pw, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        Run r = cli({"list", "--inventory", inventory, "--json"});
        QCOMPARE(r.code, 64);
        QVERIFY2(r.err.contains(QStringLiteral("拒绝使用密码文件")), qPrintable(r.err));
        QFile::setPermissions(pw, QFile::ReadOwner | QFile::WriteOwner);
        r = cli({"list", "--inventory", inventory, "--json"});
        QCOMPARE(r.code, 0);
        QStringList listed;
        for (const QJsonObject& line : r.lines)
            if (line["dbid"].toInt() == 5)
                listed << line["database"].toString();
        listed.sort();
        QCOMPARE(listed, (QStringList{"Ledger", "Sales"}));
    }

    void connectFailure() {
        standin::StandIn& s = serve("16.0.1000.6", {database("Sales", 5)});
        QProcessEnvironment env = environment(false);
        env.insert(QStringLiteral("VELKARO_PASSWORD"), QStringLiteral("wrong"));
        const Run r = cli({"list", "-s", nameOf(s)}, env);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.out.contains(QStringLiteral("Login failed")), qPrintable(r.out));
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
