// Reading a database's access mode, against the stand-in through the real driver: one
// reader for every version, the query picked by the version the login reported.
#include "repair/UserAccess.h"
#include "serveraccess/Connection.h"
#include "serveraccess/ConnectionSetup.h"
#include "serveraccess/OdbcEnvironment.h"
#include "standin/StandIn.h"

#include <QtTest>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

const char* const Password = "Access-pw-1";

std::string scenario(const std::string& version) {
    return json{{"server", {{"version", version}}},
                {"logins", {{{"name", "sa"}, {"password", Password}}}},
                {"databases",
                 {{{"name", "Alone"}, {"dbid", 5}, {"access", "SINGLE_USER"}},
                  {{"name", "Shared"}, {"dbid", 6}},
                  {{"name", "Owners"}, {"dbid", 7}, {"access", "RESTRICTED_USER"}},
                  {{"name", "O'Brien]单"}, {"dbid", 8}, {"access", "SINGLE_USER"}}}}}
        .dump();
}

} // namespace

class TestUserAccess : public QObject {
    Q_OBJECT

    serveraccess::OdbcEnvironment odbc;

  private slots:
    void reads_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("expectedQuery");
        QTest::addColumn<QString>("expected"); // per database: single, other or absent
        for (const char* version : {"8.00.2039", "10.50.6000.34", "16.0.1000.6"}) {
            const bool old = version[0] == '8';
            QTest::newRow(version)
                << QString::fromLatin1(version)
                << (old ? QStringLiteral("SELECT status FROM master.dbo.sysdatabases WHERE name = "
                                         "N'Alone'")
                        : QStringLiteral("SELECT DATABASEPROPERTYEX(N'Alone', 'UserAccess') AS "
                                         "UserAccess"))
                << "Alone:single Shared:other Owners:other O'Brien]单:single Gone:absent";
        }
    }
    void reads() {
        QFETCH(QString, version);
        QFETCH(QString, expectedQuery);
        QFETCH(QString, expected);
        standin::StandIn server(scenario(version.toStdString()), standin::Options{});
        server.start();
        serveraccess::Connection connection;
        // SQL Server 2000 has no TLS: its login is allowed here.
        serveraccess::TrustSettings trust;
        trust.unencrypted = serveraccess::TrustSettings::Unencrypted::Allowed;
        QVERIFY(serveraccess::reopenConnection(
            connection,
            serveraccess::ConnectRequest::fromOleDb(
                serveraccess::sqlAuthConnectionString(
                    QStringLiteral("127.0.0.1,%1").arg(server.tdsPort()), QStringLiteral("master"),
                    QStringLiteral("sa"), QString::fromLatin1(Password)),
                trust)));
        const int major = connection.serverVersion()->major;
        QStringList found;
        for (const QString& pair : expected.split(u' ')) {
            const QString database = pair.section(u':', 0, 0);
            const std::optional<bool> single = repair::isSingleUser(connection, database, major);
            found << database + (!single   ? QStringLiteral(":absent")
                                 : *single ? QStringLiteral(":single")
                                           : QStringLiteral(":other"));
        }
        QCOMPARE(found.join(u' '), expected);
        bool sent = false;
        for (const standin::LogEntry& e : server.logEntries())
            sent = sent || QString::fromStdString(e.sql) == expectedQuery;
        QVERIFY2(sent, qPrintable(expectedQuery));
    }
};

QTEST_GUILESS_MAIN(TestUserAccess)
#include "tst_useraccess.moc"
