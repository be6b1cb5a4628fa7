// The tool against servers as they really behave, through the real window and the real
// FreeTDS driver: every version from 2000 to 2022, the encryption modes, code pages.

#include "app/VelkaroApplication.h"
#include "operations/BackgroundTask.h"
#include "serveraccess/Connection.h"
#include "standin/protocol/EncryptionNegotiation.h"
#include "standin/protocol/PreloginReply.h"
#include "standin/protocol/TdsParse.h"
#include "standin/protocol/TokenWriter.h"
#include "testsupport/ExpectedStatements.h"
#include "testsupport/OdbcSession.h"
#include "testsupport/WindowFixture.h"

#include "window/DropDownComboBox.h"
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using nlohmann::json;

namespace {

const char* const Password = "pw";

json scenario(const QString& version, const QString& collation = "SQL_Latin1_General_CP1_CI_AS",
              const QString& encryption = {}) {
    json server = {{"version", version.toStdString()}, {"collation", collation.toStdString()}};
    if (!encryption.isEmpty())
        server["encryption"] = encryption.toStdString();
    return json{
        {"server", server},
        {"logins", {{{"name", "sa"}, {"password", Password}}}},
        {"databases",
         {{{"name", "Ledger"},
           {"dbid", 5},
           {"tables", {{{"name", "Entries"}, {"damage", "repairable"}}, "Accounts"}}},
          {{"name", "Archive"}, {"dbid", 6}, {"damage", "unrepairable"}, {"tables", {"Old"}}},
          {{"name", "Busy"},
           {"dbid", 7},
           {"users", {{{"login", "payroll"}, {"host", "WS-07"}, {"program", "Payroll"}}}},
           {"tables", {"Queue"}}},
          {{"name", "销售数据"}, {"dbid", 8}, {"tables", {"订单"}}}}}};
}

// A server that answers PRELOGIN with "encrypt" and then sends something that is not TLS.
class BrokenTlsServer : public QObject {
  public:
    BrokenTlsServer() {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = server_.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [s] {
                const QByteArray in = s->readAll();
                const std::vector<uint8_t> bytes(in.begin(), in.end());
                const auto m = standin::parseMessage(bytes, 4096, 65536);
                if (m.status != standin::ParseStatus::Ok)
                    return;
                if (m.value.type == standin::packet::Prelogin &&
                    !s->property("answered").toBool()) {
                    s->setProperty("answered", true);
                    const auto p = standin::parsePrelogin(m.value.payload);
                    const std::string reply = standin::preloginReply(
                        p.value, {16, 0, 0x03, 0xE8, 0, 0}, standin::encryption::On, true);
                    const std::string packet =
                        standin::packetize(reply, standin::packet::Reply, 0, 4096);
                    s->write(packet.data(), qint64(packet.size()));
                    return;
                }
                // The client's handshake: answered with bytes no TLS stack accepts.
                const std::string garbage = standin::packetize("this is not a TLS record at all",
                                                               standin::packet::Prelogin, 0, 4096);
                s->write(garbage.data(), qint64(garbage.size()));
            });
        });
    }
    quint16 port() const { return server_.serverPort(); }

  private:
    QTcpServer server_;
};

} // namespace

class TestRealServers : public QObject {
    Q_OBJECT

    testsupport::WindowFixture f;

    QString repair(const QString& database) { return f.repair(database); }

  private slots:
    void initTestCase() {
        static_cast<VelkaroApplication*>(qApp)->setMessageBoxes(&f.boxes);
        // SQL Server 2000 and a server without TLS: the operator's allowance is given here,
        // the question before it is another test's.
        f.trust.unencrypted = serveraccess::TrustSettings::Unencrypted::Allowed;
    }
    void cleanup() {
        f.stop();
        operations::BackgroundTask::waitForAll();
    }

    // Each version gets its own statements: a repairable database is repaired (what the
    // server mended is no failure), an unrepairable one fails and is multi-user again, a
    // busy one fails at the single-user switch and nobody is disconnected.
    void everyVersion_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("major");
        for (const char* v :
             {"8.00.2039", "9.00.5000", "10.0.6000.29", "10.50.6000.34", "11.0.7001.0",
              "12.0.2000.8", "13.0.1601.5", "14.0.1000.169", "15.0.2000.5", "16.0.1000.6"})
            QTest::newRow(v) << QString::fromLatin1(v)
                             << QString::fromLatin1(v).section(u'.', 0, 0).toInt();
    }
    void everyVersion() {
        QFETCH(QString, version);
        QFETCH(int, major);
        f.start(scenario(version).dump());
        f.connectAs(f.serverName(), QString::fromLatin1(Password));
        QVERIFY2(f.boxes.shown.isEmpty(), qPrintable(f.boxes.texts().join(u'|')));
        QCOMPARE(f.window->connection()->serverVersion()->major, major);

        QCOMPARE(repair("Ledger"), QStringLiteral("inform:数据库修复完成!"));
        QCOMPARE(f.sqlOf(f.withoutProgressReader(f.newLog())),
                 testsupport::expectedRepair("Ledger", major));
        QVERIFY(f.boxes.shown.first().details.contains(QStringLiteral("修复了 1 个")));

        QCOMPARE(repair("Archive"), QStringLiteral("inform:数据库修复失败!"));
        const QStringList archive = testsupport::expectedRepair("Archive", major);
        QCOMPARE(f.sqlOf(f.withoutProgressReader(f.newLog())), archive.mid(0, 3) << archive.last());
        QCOMPARE(f.server->userAccess("Archive"), std::optional<std::string>("MULTI_USER"));

        // Another user in the database, on a connection of their own.
        testsupport::OdbcSession other;
        QVERIFY(other
                    .connect(testsupport::OdbcSession::connectionString(f.server->tdsPort(), "sa",
                                                                        Password, "Busy"))
                    .ok);
        QCOMPARE(repair("Busy"), QStringLiteral("inform:数据库修复失败!"));
        const QStringList busy = testsupport::expectedRepair("Busy", major);
        // The repair connection sends its statements; the list of who is inside comes over a
        // second connection.
        const std::vector<json> log = f.newLog();
        const std::vector<json> second = f.otherConnections(f.withoutProgressReader(log));
        // The switch was refused: nothing to take back.
        QCOMPARE(f.sqlOf(f.firstConnection(log)), busy.mid(0, 2));
        QCOMPARE(f.loginsOf(second).size(), size_t(1));
        QVERIFY(f.sqlOf(second).join(u' ').contains(QStringLiteral("sysprocesses")));
        const QString details = f.boxes.shown.first().details;
        QVERIFY2(
            details.contains(QStringLiteral("5070: Database state cannot be changed while other "
                                            "users are using the database 'Busy'")),
            qPrintable(details));
        QVERIFY2(details.contains(QStringLiteral("登录名 payroll, 主机 WS-07, 程序 Payroll")),
                 qPrintable(details));
        QVERIFY(details.contains(QStringLiteral("登录名 sa")));
        QVERIFY(other.exec("select 1").ok); // still connected
        QCOMPARE(f.server->userAccess("Busy"), std::optional<std::string>("MULTI_USER"));
    }

    // A Chinese name reaches servers whose code page has no Chinese as well as those
    // whose code page has.
    void chineseNameOnEveryCodePage_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("collation");
        QTest::newRow("2022, CP936") << "16.0.1000.6"
                                     << "Chinese_PRC_CI_AS";
        QTest::newRow("2022, CP1252") << "16.0.1000.6"
                                      << "SQL_Latin1_General_CP1_CI_AS";
        QTest::newRow("2008 R2, CP936") << "10.50.6000.34"
                                        << "Chinese_PRC_CI_AS";
        QTest::newRow("2008 R2, CP1252") << "10.50.6000.34"
                                         << "SQL_Latin1_General_CP1_CI_AS";
    }
    void chineseNameOnEveryCodePage() {
        QFETCH(QString, version);
        QFETCH(QString, collation);
        f.start(scenario(version, collation).dump());
        f.connectAs(f.serverName(), QString::fromLatin1(Password));
        const QString name = QStringLiteral("销售数据");
        QCOMPARE(repair(name), QStringLiteral("inform:数据库修复完成!"));
        QCOMPARE(f.sqlOf(f.withoutProgressReader(f.newLog())),
                 testsupport::expectedRepair(name, version.section(u'.', 0, 0).toInt()));
    }

    // Login-only encryption (every server since 2005 by default), full encryption, and a
    // server without TLS: the tool lists and repairs on each.
    void encryptionModes_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("encryption");
        QTest::newRow("login only (2022 default)") << "16.0.1000.6"
                                                   << "";
        QTest::newRow("full encryption required") << "16.0.1000.6"
                                                  << "required";
        QTest::newRow("not supported") << "16.0.1000.6"
                                       << "not_supported";
        QTest::newRow("2000 without a certificate") << "8.00.2039"
                                                    << "";
    }
    void encryptionModes() {
        QFETCH(QString, version);
        QFETCH(QString, encryption);
        f.start(scenario(version, "SQL_Latin1_General_CP1_CI_AS", encryption).dump());
        f.connectAs(f.serverName(), QString::fromLatin1(Password));
        QVERIFY2(f.boxes.shown.isEmpty(), qPrintable(f.boxes.texts().join(u'|')));
        QCOMPARE(f.window->CmbDb->count(), 8);
        QCOMPARE(repair("Ledger"), QStringLiteral("inform:数据库修复完成!"));
    }

    // A server whose TLS the driver cannot complete: the connection fails, saying so.
    void tlsFailure() {
        f.start(scenario("16.0.1000.6").dump());
        BrokenTlsServer broken;
        f.connectAs(QStringLiteral("127.0.0.1,%1").arg(broken.port()),
                    QString::fromLatin1(Password));
        QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("inform:数据库连接失败!")});
        QVERIFY2(f.boxes.shown.first().details.contains(QStringLiteral("TLS")),
                 qPrintable(f.boxes.shown.first().details));
        QCOMPARE(f.window->CmbDb->count(), 0);
    }
};

int main(int argc, char** argv) {
    VelkaroApplication app(argc, argv);
    TestRealServers test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_realservers.moc"
