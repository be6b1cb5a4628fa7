// The data-access layer through unixODBC and the real FreeTDS driver, against the
// stand-in on 127.0.0.1.
#include "serveraccess/Connection.h"
#include "serveraccess/ConnectionSetup.h"
#include "serveraccess/DatabaseList.h"
#include "serveraccess/DbError.h"
#include "serveraccess/OdbcEnvironment.h"
#include "serveraccess/PrivateDataSource.h"
#include "serveraccess/Query.h"
#include "standin/StandIn.h"

#include <QtTest>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

using namespace serveraccess;
using nlohmann::json;

namespace {

const char* const SpecialPassword = " p;w'd \"x}}y ";

// Passwords FreeTDS's connection-string parser reads differently or not at all, with the
// login that has each.
const std::vector<std::pair<std::string, std::string>> HardPasswords = {
    {"eq", "=abc"},
    {"brace", "a}b"},
    {"braced", "{x}"},
    {"brace-semicolon", "a};b"},
    {"lone", "}"},
    {"doubled", "{a}};b}"},
    {"nul", std::string("a\0b", 3)},
    {"longest", std::string(124, 'p') + "};x}"},
};

std::string scenario() {
    auto error = [](int number, const char* text) {
        return json{{"number", number}, {"severity", 16}, {"text", text}};
    };
    json logins = {{{"name", "sa"}, {"password", SpecialPassword}},
                   {{"name", "op"}, {"password", "a}b{ 'c\"=d"}},
                   {{"name", "管理员"}, {"password", "密码;口令"}}};
    for (const auto& [name, password] : HardPasswords)
        logins.push_back({{"name", name}, {"password", password}});
    return json{
        {"server", {{"version", "10.50.6000.34"}}},
        {"logins", logins},
        {"databases",
         {{{"name", "Sales"}, {"dbid", 5}, {"tables", {"Orders"}}},
          {{"name", "销售"}, {"dbid", 6}, {"tables", {"订单"}}},
          {{"name", "Stock"},
           {"dbid", 7},
           {"access", "SINGLE_USER"},
           {"tables", {"Items", "Bins", "Shelves"}}}}},
        {"faults",
         {{{"match", "select 'fail here'"}, {"error", error(50000, "injected")}},
          {{"match", "CHECKTABLE('[dbo].[Bins]'"}, {"error", error(8928, "Bins is damaged.")}},
          {{"match", "select 'drop here'"}, {"action", "drop"}},
          {{"match", "select 'slow'"}, {"delay_ms", 20000}},
          {{"match", "from sysdatabases where 1 = 0"}, {"error", error(208, "no catalogue")}}}}}
        .dump();
}

int typedLength(const std::string& utf8) {
    return int(QString::fromUtf8(utf8.data(), utf8.size()).size());
}

} // namespace

class TestConnection : public QObject {
    Q_OBJECT

    std::optional<OdbcEnvironment> odbc;
    std::unique_ptr<standin::StandIn> server;
    std::unique_ptr<Connection> conn;

    QString serverName() const { return QStringLiteral("127.0.0.1,%1").arg(server->tdsPort()); }

    bool connectAs(const QString& user, const QString& password,
                   const QString& database = QStringLiteral("master")) {
        return reopenConnection(*conn,
                                sqlAuthConnectionString(serverName(), database, user, password));
    }
    void connectAsSa() { QVERIFY(connectAs(u"sa"_qs, QString::fromUtf8(SpecialPassword))); }

    std::vector<json> logins() const {
        std::vector<json> found;
        for (const std::string& line : server->logLines()) {
            const json e = json::parse(line);
            if (e.value("event", "") == "login")
                found.push_back(e);
        }
        return found;
    }

  private slots:
    void init() {
        odbc.emplace();
        server = std::make_unique<standin::StandIn>(scenario(), standin::Options{});
        server->start();
        conn = std::make_unique<Connection>();
    }
    void cleanup() {
        conn.reset();
        server.reset();
        odbc.reset();
    }

    void opensAndCloses() {
        QVERIFY(!conn->connected());
        conn->close(); // closed: nothing happens
        connectAsSa();
        QVERIFY(conn->connected());
        QVERIFY_THROWS_EXCEPTION(DbError, conn->setConnectionString(u"provider=sqloledb"_qs));
        conn->close();
        QVERIFY(!conn->connected());
        conn->close();
        // Reopening while open closes the old link first.
        connectAsSa();
        connectAsSa();
        QVERIFY(conn->connected());
        QCOMPARE(logins().size(), size_t(3));
    }

    // Whatever the operator typed arrives unchanged: quoted for OLE DB, translated for
    // FreeTDS, sent through the wide API.
    void credentialsArriveUnchanged_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("database");
        QTest::newRow("; ' \" }} and blanks")
            << "sa" << QString::fromUtf8(SpecialPassword) << "Sales";
        QTest::newRow("} { = without ;") << "op"
                                         << "a}b{ 'c\"=d"
                                         << "master";
        QTest::newRow("chinese") << QStringLiteral("管理员") << QStringLiteral("密码;口令")
                                 << QStringLiteral("销售");
    }
    void credentialsArriveUnchanged() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, database);
        QVERIFY(connectAs(user, password, database));
        const auto log = logins();
        QCOMPARE(log.size(), size_t(1));
        QCOMPARE(QString::fromStdString(log[0]["user"].get<std::string>()), user);
        QCOMPARE(QString::fromStdString(log[0]["database"].get<std::string>()), database);
        QCOMPARE(log[0]["ok"], true);
    }

    // Every password SQL Server takes reaches it unchanged through the real driver: the
    // ones its connection-string parser cannot carry go as an argument of their own.
    void hardPasswordsLogIn() {
        for (const auto& [name, password] : HardPasswords) {
            const QString user = QString::fromStdString(name);
            const QString typed = QString::fromUtf8(password.data(), password.size());
            QString refusal;
            QVERIFY2(reopenConnection(
                         *conn, sqlAuthConnectionString(serverName(), u"master"_qs, user, typed),
                         &refusal),
                     (name + ": " + refusal.toStdString()).c_str());
            QVERIFY(refusal.isEmpty());
            QCOMPARE(QString::fromStdString(logins().back()["user"].get<std::string>()), user);
            QCOMPARE(logins().back()["ok"], true);
            conn->execute(u"select 1"_qs);
            // One character short is refused: the server compared the whole password.
            QVERIFY(!connectAs(user, typed.chopped(1)));
        }
        QCOMPARE(typedLength(HardPasswords.back().second), 128);
        for (const std::string& line : server->logLines()) {
            for (const auto& [name, password] : HardPasswords) {
                if (password.size() >= 4)
                    QVERIFY2(line.find(password) == std::string::npos, line.c_str());
            }
        }
    }

    // What cannot be right is refused before anything is sent, with the reason.
    void refusedBeforeConnecting_data() {
        QTest::addColumn<QString>("typedServer");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("reason");
        QTest::newRow("password of 129 characters")
            << "" << QString(129, u'p') << QStringLiteral("129 个字符");
        QTest::newRow("port above 65535") << "127.0.0.1,65536"
                                          << "pw" << QStringLiteral("“65536”");
        QTest::newRow("port 0") << "127.0.0.1,0"
                                << "pw" << QStringLiteral("“0”");
    }
    void refusedBeforeConnecting() {
        QFETCH(QString, typedServer);
        QFETCH(QString, password);
        QFETCH(QString, reason);
        QString refusal;
        QVERIFY(!reopenConnection(
            *conn,
            sqlAuthConnectionString(typedServer.isEmpty() ? serverName() : typedServer,
                                    u"master"_qs, u"sa"_qs, password),
            &refusal));
        QVERIFY2(refusal.contains(reason), qPrintable(refusal));
        QVERIFY(!refusal.contains(u"ppp"));
        QVERIFY(!conn->connected());
        QVERIFY(server->logLines().empty());
    }

    // Blanks around a typed server name are dropped, as SQL Server's tools do.
    void blanksAroundTheServerName() {
        const QString port = QString::number(server->tdsPort());
        for (const QString& typed : {u" 127.0.0.1,"_qs + port, u"127.0.0.1 , "_qs + port + u' '}) {
            QVERIFY2(reopenConnection(*conn,
                                      sqlAuthConnectionString(typed, u"master"_qs, u"sa"_qs,
                                                              QString::fromUtf8(SpecialPassword))),
                     qPrintable(typed));
        }
        QCOMPARE(logins().size(), size_t(2));
    }

    // The file unixODBC reads the data source from is private and holds the attempt's
    // settings only while it lasts.
    void privateDataSourceFile() {
        QString name;
        QString path = QFile::decodeName(qgetenv("ODBCINI"));
        // A login an earlier case gave up on may still hold its section until it ends.
        const auto empty = [&path] {
            QFile f(path);
            return !f.open(QIODevice::ReadOnly) || f.readAll().isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(empty(), 60000);
        {
            const PrivateDataSource source(
                {{u"Driver"_qs, u"FreeTDS"_qs}, {u"Server"_qs, u"127.0.0.1"_qs}});
            name = source.name();
            path = QFile::decodeName(qgetenv("ODBCINI"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(),
                     ("[" + name + "]\nDriver=FreeTDS\nServer=127.0.0.1\n").toUtf8());
            const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup |
                                              QFile::ExeGroup | QFile::ReadOther |
                                              QFile::WriteOther | QFile::ExeOther;
            QCOMPARE(QFileInfo(QFileInfo(path).path()).permissions() & others,
                     QFile::Permissions());
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().isEmpty());
    }

    void wrongPasswordFails() {
        conn->setConnectionString(
            sqlAuthConnectionString(serverName(), u"master"_qs, u"sa"_qs, u"wrong;secret"_qs));
        try {
            conn->open();
            QFAIL("opened with a wrong password");
        } catch (const DbError& e) {
            QVERIFY2(e.text().contains(u"Login failed"), qPrintable(e.text()));
            QVERIFY(!e.text().contains(u"secret"));
        }
        QVERIFY(!conn->connected());
        QVERIFY(!connectAs(u"sa"_qs, u"wrong"_qs));
        QVERIFY(!conn->connected());
        QCOMPARE(logins().back()["ok"], false);
    }

    // Learned from what comes anyway: nothing is sent for them.
    void versionAndSessionComeWithoutAsking() {
        connectAsSa();
        const auto version = conn->serverVersion();
        QVERIFY(version);
        QCOMPARE(version->major, 10);
        QCOMPARE(version->minor, 50);
        QVERIFY(!conn->sessionId());
        conn->execute(u"USE MASTER"_qs);
        const auto session = conn->sessionId();
        QVERIFY(session);
        Query spid;
        spid.setConnection(conn.get());
        spid.setSql(u"select @@spid as id"_qs);
        spid.open();
        QCOMPARE(spid.fieldAsText(u"id"_qs), QString::number(*session));
    }

    // run() keeps every message and error in the order the server sent them, across all
    // the results of the batch, and throws nothing for what the server said.
    void runKeepsEveryMessageInOrder() {
        connectAsSa();
        const StatementResult r = conn->run(
            u"use Stock\nprint 'one'\nexec sp_msforeachtable 'DBCC CHECKTABLE(''?'',REPAIR_REBUILD)'\nprint 'two'"_qs);
        QVERIFY(r.error);
        QCOMPARE(r.error->text, u"Bins is damaged."_qs);
        QStringList texts;
        for (const OdbcDiagnostic& d : r.messages)
            texts << d.text;
        const qsizetype one = texts.indexOf(u"one"_qs),
                        bins = texts.indexOf(u"Bins is damaged."_qs),
                        two = texts.indexOf(u"two"_qs);
        QVERIFY2(one >= 0 && one < bins && bins < two, qPrintable(texts.join(u'|')));
        QVERIFY(texts.contains(u"DBCC results for 'dbo.Shelves'."_qs));
        QVERIFY(!r.linkLost);
        QVERIFY(!r.cancelled());
    }

    // cancel() from another thread stops the running batch; the connection stays usable.
    void cancelStopsTheRunningBatch() {
        connectAsSa();
        std::thread canceller([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            conn->cancel();
        });
        const StatementResult r = conn->run(u"select 'slow'"_qs);
        canceller.join();
        QVERIFY2(r.cancelled(),
                 qPrintable(r.error ? r.error->sqlState + r.error->text : u"none"_qs));
        QVERIFY(conn->connected());
        // The cancel stays in force until reset: the next batch is not even sent.
        const size_t sent = server->logLines().size();
        QVERIFY(conn->run(u"select 1"_qs).cancelled());
        QCOMPARE(server->logLines().size(), sent);
        conn->resetCancel();
        QVERIFY(!conn->run(u"select 1"_qs).error);
    }

    void executeRaisesOnAnErrorInAnyResult_data() {
        QTest::addColumn<QString>("batch");
        QTest::addColumn<QString>("text");
        QTest::newRow("first result") << "select 'fail here'"
                                      << "injected";
        QTest::newRow("later result") << "select 1\nselect 2\nselect 'fail here'\nselect 3"
                                      << "injected";
        QTest::newRow("one table of sp_msforeachtable")
            << "use Stock\nexec sp_msforeachtable 'DBCC CHECKTABLE(''?'',REPAIR_REBUILD)'"
            << "Bins is damaged.";
    }
    void executeRaisesOnAnErrorInAnyResult() {
        QFETCH(QString, batch);
        QFETCH(QString, text);
        connectAsSa();
        try {
            conn->execute(batch);
            QFAIL("no error");
        } catch (const DbError& e) {
            QCOMPARE(e.text(), text);
        }
        // The failed batch left the connection usable.
        QVERIFY(conn->connected());
        conn->execute(u"select 1\nselect 2"_qs);
    }

    void brokenLinkIsNotConnected() {
        connectAsSa();
        QVERIFY_THROWS_EXCEPTION(DbError, conn->execute(u"select 'drop here'"_qs));
        QVERIFY(!conn->connected());
        QVERIFY_THROWS_EXCEPTION(DbError, conn->execute(u"select 1"_qs));
        connectAsSa(); // and it can be opened again
        conn->execute(u"select 1"_qs);
    }

    void queryFetchesEveryRow() {
        connectAsSa();
        {
            Query q;
            q.setConnection(conn.get());
            q.setSql(u"Select * From sysdatabases order by [DbId]"_qs);
            q.open();
            QCOMPARE(q.rowCount(), 7);
            QStringList names;
            QStringList dbids;
            for (int i = 0; i < q.rowCount(); ++i) {
                names << q.fieldAsText(u"NAME"_qs);
                dbids << q.fieldAsText(u"dbid"_qs);
                q.next();
            }
            QCOMPARE(names, (QStringList{"master", "tempdb", "model", "msdb", "Sales",
                                         QStringLiteral("销售"), "Stock"}));
            QCOMPARE(dbids, (QStringList{"1", "2", "3", "4", "5", "6", "7"}));
            QVERIFY(q.atEnd());
            q.next(); // past the end: nothing happens
            QVERIFY(q.atEnd());
            QVERIFY_THROWS_EXCEPTION(DbError, q.fieldAsText(u"name"_qs));
        }
        // Freeing the query leaves the connection open for the next statement.
        QVERIFY(conn->connected());
        conn->execute(u"select 1"_qs);
    }

    void keptFieldsAreTheOnlyOnes() {
        connectAsSa();
        Query q;
        q.setConnection(conn.get());
        q.setSql(u"Select * From sysdatabases order by [DbId]"_qs);
        q.keepFields({u"Name"_qs});
        q.open();
        QCOMPARE(q.rowCount(), 7);
        QCOMPARE(q.fieldAsText(u"name"_qs), u"master"_qs);
        QVERIFY_THROWS_EXCEPTION(DbError, q.fieldAsText(u"dbid"_qs));
        q.next();
        QCOMPARE(q.fieldAsText(u"NAME"_qs), u"tempdb"_qs);
    }

    void unknownColumnIsAnError() {
        connectAsSa();
        Query q;
        q.setConnection(conn.get());
        q.setSql(u"Select * From sysdatabases order by [DbId]"_qs);
        q.open();
        QVERIFY_THROWS_EXCEPTION(DbError, q.fieldAsText(u"no_such_column"_qs));
    }

    void listsDatabases() {
        connectAsSa();
        QStringList names;
        listDatabases(*conn, [&](const QString& name) { names << name; });
        QCOMPARE(names.size(), 7);
        QCOMPARE(names.first(), "master");
        QCOMPARE(names.last(), "Stock");
        conn->execute(u"select 1"_qs);
    }

    void queryErrorReachesTheCaller() {
        connectAsSa();
        Query q;
        q.setConnection(conn.get());
        q.setSql(u"select * from sysdatabases where 1 = 0"_qs);
        try {
            q.open();
            QFAIL("no error");
        } catch (const DbError& e) {
            QCOMPARE(e.text(), u"no catalogue"_qs);
        }
        QVERIFY(!q.isOpen());
        QVERIFY(conn->connected());
    }
};

QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
