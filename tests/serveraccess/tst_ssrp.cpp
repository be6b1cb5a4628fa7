// Server discovery: the SVR_RESP parser on raw bytes, and the background discovery against
// small UDP responders on 127.0.0.1 (unicast only: nothing here broadcasts).
#include "serveraccess/ServerDiscovery.h"
#include "serveraccess/SsrpResponse.h"
#include "testsupport/ScriptedBrowser.h"

#include <QSignalSpy>
#include <QtTest>

using namespace serveraccess;
using namespace std::chrono_literals;

namespace {

QByteArray instance(const QByteArray& host, const QByteArray& name, int port = 1433) {
    return testsupport::ScriptedBrowser::instance(host, name, port);
}

QByteArray record(const QByteArray& host, const QByteArray& name, const QByteArray& tcp) {
    return "ServerName;" + host + ";InstanceName;" + name + ";IsClustered;No;tcp;" + tcp + ";;";
}

QByteArray svrResp(const QByteArray& data) {
    return testsupport::ScriptedBrowser::response(data);
}

SsrpTarget target(const testsupport::ScriptedBrowser& browser, const QString& instanceName = {}) {
    return {QStringLiteral("127.0.0.1"), browser.port(), instanceName};
}

// GBK bytes of 数据库 and 测试, as a Simplified Chinese Windows writes them.
const QByteArray gbkDatabase("\xca\xfd\xbe\xdd\xbf\xe2");
const QByteArray gbkTest("\xb2\xe2\xca\xd4");

} // namespace

class TestSsrp : public QObject {
    Q_OBJECT

  private slots:
    void parses_data();
    void parses();
    void requests_data();
    void requests();
    void answersInArrivalOrderEachOnce();
    void silentBrowserHoldsTheRunToTheWait();
    void refusalEndsTheWait();
    void hostNameIsLookedUp();
    void stoppedRunReportsNothing();
};

void TestSsrp::parses_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QByteArray>("codePage");
    QTest::addColumn<bool>("wellFormed");
    QTest::addColumn<QStringList>("names");
    const QByteArray western = "windows-1252";
    const QByteArray chinese = "windows-936";
    const QByteArray sixteen = "ABCDEFGHIJKLMNOP";

    QTest::newRow("default instance")
        << svrResp(instance("DB1", "MSSQLSERVER")) << western << true << QStringList{"DB1"};
    QTest::newRow("named instance, keys in any case and order")
        << svrResp("instancename;SQL2008;tcp;1500;SERVERNAME;DB1;;") << western << true
        << QStringList{R"(DB1\SQL2008)"};
    QTest::newRow("several instances in listed order")
        << svrResp(instance("DB1", "SQL2008") + instance("DB1", "mssqlserver") +
                   "ServerName;DB1;InstanceName;SQLEXPRESS;np;\\\\DB1\\pipe\\sql\\query;;")
        << western << true << QStringList{R"(DB1\SQL2008)", "DB1", R"(DB1\SQLEXPRESS)"};
    QTest::newRow("the same instance twice, listed once")
        << svrResp(instance("DB1", "SQL2008") + instance("db1", "sql2008")) << western << true
        << QStringList{R"(DB1\SQL2008)"};
    QTest::newRow("no instances") << svrResp("") << western << true << QStringList{};

    // MBCS text: UTF-8 where valid, otherwise the system's 8-bit code page.
    QTest::newRow("UTF-8 Chinese names")
        << svrResp(instance("数据库", "测试")) << chinese << true << QStringList{"数据库\\测试"};
    QTest::newRow("GBK Chinese names, Chinese code page")
        << svrResp(instance(gbkDatabase, gbkTest)) << chinese << true
        << QStringList{"数据库\\测试"};
    QTest::newRow("Western 8-bit name, Western code page")
        << svrResp(instance("CAF\xc9", "MSSQLSERVER")) << western << true << QStringList{"CAFÉ"};
    // Each record on its own: one 8-bit record leaves the UTF-8 ones as they are.
    QTest::newRow("one 8-bit record among UTF-8 ones")
        << svrResp(instance("数据库", "测试") + instance("CAF\xc9", "MSSQLSERVER") +
                   instance("数据库", "生产"))
        << western << true << QStringList{"数据库\\测试", "CAFÉ", "数据库\\生产"};
    QTest::newRow("code page Qt does not know: Latin-1")
        << svrResp(instance("CAF\xc9", "MSSQLSERVER")) << QByteArray("no-such-code-page") << true
        << QStringList{"CAFÉ"};

    // Outside input: impossible instances are left out, the rest of the answer stays.
    const QByteArray good = instance("DB1", "GOOD");
    const QStringList onlyGood{R"(DB1\GOOD)"};
    QTest::newRow("control character in server name")
        << svrResp(instance("DB\x01X", "A") + good) << western << true << onlyGood;
    QTest::newRow("NUL in instance name")
        << svrResp(instance("DB1", QByteArray("A\0B", 3)) + good) << western << true << onlyGood;
    QTest::newRow("tab in instance name")
        << svrResp(instance("DB1", "A\tB") + good) << western << true << onlyGood;
    QTest::newRow("blank in server name")
        << svrResp(instance("DB 1", "A") + good) << western << true << onlyGood;
    QTest::newRow("backslash in server name")
        << svrResp(instance("DB\\X", "A") + good) << western << true << onlyGood;
    QTest::newRow("comma in instance name")
        << svrResp(instance("DB1", "A,1433") + good) << western << true << onlyGood;
    QTest::newRow("instance name of 16 characters")
        << svrResp(instance("DB1", sixteen)) << western << true
        << QStringList{"DB1\\" + QString::fromLatin1(sixteen)};
    QTest::newRow("instance name of 17 characters")
        << svrResp(instance("DB1", sixteen + "Q") + good) << western << true << onlyGood;
    QTest::newRow("instance name of 16 Chinese characters in UTF-8")
        << svrResp(instance("DB1", QString(16, u'库').toUtf8())) << chinese << true
        << QStringList{"DB1\\" + QString(16, u'库')};
    QTest::newRow("instance name of 17 Chinese characters in UTF-8")
        << svrResp(instance("DB1", QString(17, u'库').toUtf8()) + good) << chinese << true
        << onlyGood;
    QTest::newRow("server name of 255 bytes")
        << svrResp(instance(QByteArray(255, 'S'), "MSSQLSERVER")) << western << true
        << QStringList{QString(255, u'S')};
    QTest::newRow("server name of 256 bytes")
        << svrResp(instance(QByteArray(256, 'S'), "MSSQLSERVER") + good) << western << true
        << onlyGood;
    QTest::newRow("GBK bytes that do not decode")
        << svrResp(instance("DB\x81", "A") + good) << chinese << true << onlyGood;
    QTest::newRow("port 65535") << svrResp(record("DB1", "A", "65535")) << western << true
                                << QStringList{R"(DB1\A)"};
    QTest::newRow("no TCP port: named pipes only")
        << svrResp("ServerName;DB1;InstanceName;A;np;\\\\DB1\\pipe\\query;;") << western << true
        << QStringList{R"(DB1\A)"};
    QTest::newRow("port 0") << svrResp(record("DB1", "A", "0") + good) << western << true
                            << onlyGood;
    QTest::newRow("port 65536") << svrResp(record("DB1", "A", "65536") + good) << western << true
                                << onlyGood;
    QTest::newRow("port not digits")
        << svrResp(record("DB1", "A", "14x3") + good) << western << true << onlyGood;
    QTest::newRow("port with a sign")
        << svrResp(record("DB1", "A", "+1433") + good) << western << true << onlyGood;
    QTest::newRow("port of six digits")
        << svrResp(record("DB1", "A", "001433") + good) << western << true << onlyGood;

    // Malformed datagrams give nothing at all.
    QTest::newRow("wrong first byte") << QByteArray("\x04") + svrResp(instance("A", "B")).mid(1)
                                      << western << false << QStringList{};
    QTest::newRow("size larger than data")
        << svrResp(instance("A", "B")).chopped(2) << western << false << QStringList{};
    QTest::newRow("size smaller than data")
        << svrResp(instance("A", "B")) + "x" << western << false << QStringList{};
    QTest::newRow("header cut short")
        << QByteArray("\x05\x10", 2) << western << false << QStringList{};
    QTest::newRow("instance not closed by ;;")
        << svrResp(instance("A", "B") + "ServerName;A;InstanceName;C;") << western << false
        << QStringList{};
    QTest::newRow("key without value")
        << svrResp("ServerName;A;InstanceName;;") << western << false << QStringList{};
    QTest::newRow("no instance name")
        << svrResp("ServerName;A;tcp;1433;;") << western << false << QStringList{};
    QTest::newRow("good instance before a bad one keeps nothing")
        << svrResp(instance("A", "B") + "tcp;1433;;") << western << false << QStringList{};
}

void TestSsrp::parses() {
    QFETCH(QByteArray, datagram);
    QFETCH(QByteArray, codePage);
    QFETCH(bool, wellFormed);
    QFETCH(QStringList, names);
    QStringList parsed{"kept"};
    QCOMPARE(parseSsrpResponse(datagram, parsed, codePage), wellFormed);
    QCOMPARE(parsed, QStringList{"kept"} + names);
}

void TestSsrp::requests_data() {
    QTest::addColumn<QString>("instanceName");
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("every instance") << QString() << QByteArray("\x03");
    QTest::newRow("one instance") << "SQL2008" << QByteArray("\x04SQL2008\x00", 9);
    // This test runs in a Simplified Chinese locale (main below).
    QTest::newRow("Chinese instance, in the system's code page")
        << "测试" << QByteArray("\x04") + gbkTest + QByteArray(1, '\0');
    QTest::newRow("32 bytes") << QString(32, u'I') << "\x04" + QByteArray(32, 'I') + '\0';
    QTest::newRow("longer than a request carries: every instance")
        << QString(33, u'I') << QByteArray("\x03");
}

void TestSsrp::requests() {
    QFETCH(QString, instanceName);
    QFETCH(QByteArray, request);
    testsupport::ScriptedBrowser browser({svrResp(instance("HOSTA", "MSSQLSERVER"))});
    ServerDiscovery discovery;
    QSignalSpy finished(&discovery, &ServerDiscovery::finished);
    discovery.start({target(browser, instanceName)});
    QVERIFY(finished.wait(10000));
    QCOMPARE(browser.received(), QList<QByteArray>{request});
}

void TestSsrp::answersInArrivalOrderEachOnce() {
    testsupport::ScriptedBrowser first({svrResp(instance("HOSTA", "MSSQLSERVER"))});
    testsupport::ScriptedBrowser third({svrResp(instance("HOSTC", "MSSQLSERVER"))}, 400ms);
    testsupport::ScriptedBrowser second(
        {svrResp(instance("HOSTA", "MSSQLSERVER") + instance("HOSTB", "SQL2008"))}, 200ms);
    testsupport::ScriptedBrowser malformed({svrResp("ServerName;HOSTX;")});
    // Long enough that only the browsers' answers can end the run.
    ServerDiscovery discovery(nullptr, 60s);
    QSignalSpy found(&discovery, &ServerDiscovery::serverFound);
    QSignalSpy finished(&discovery, &ServerDiscovery::finished);
    discovery.start({target(third), target(malformed), target(first), target(second)});
    QVERIFY(discovery.isRunning());
    QVERIFY(finished.wait(20000));
    QVERIFY(!discovery.isRunning());
    QStringList names;
    for (const QList<QVariant>& signal : found)
        names << signal.value(0).toString();
    QCOMPARE(names, (QStringList{"HOSTA", R"(HOSTB\SQL2008)", "HOSTC"}));
    for (const testsupport::ScriptedBrowser* b : {&first, &second, &third, &malformed})
        QCOMPARE(b->requests(), 1);
}

void TestSsrp::silentBrowserHoldsTheRunToTheWait() {
    testsupport::ScriptedBrowser silent({});
    testsupport::ScriptedBrowser answering({svrResp(instance("HOSTA", "MSSQLSERVER"))});
    ServerDiscovery discovery(nullptr, 1s);
    QSignalSpy found(&discovery, &ServerDiscovery::serverFound);
    QSignalSpy finished(&discovery, &ServerDiscovery::finished);
    discovery.start({target(silent), target(answering)});
    QVERIFY(found.wait(10000));
    QCOMPARE(found.value(0).value(0).toString(), QStringLiteral("HOSTA"));
    QVERIFY(discovery.isRunning()); // the silent one may still answer
    QVERIFY(finished.wait(10000));
    QCOMPARE(silent.requests(), 1);
}

void TestSsrp::refusalEndsTheWait() {
    testsupport::ScriptedBrowser answering({svrResp(instance("HOSTA", "SQL2008"))});
    ServerDiscovery discovery(nullptr, 60s);
    QSignalSpy found(&discovery, &ServerDiscovery::serverFound);
    QSignalSpy finished(&discovery, &ServerDiscovery::finished);
    discovery.start({{QStringLiteral("127.0.0.1"), testsupport::refusedUdpPort(), QString()},
                     target(answering)});
    QVERIFY(finished.wait(20000));
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.value(0).value(0).toString(), QStringLiteral(R"(HOSTA\SQL2008)"));
}

void TestSsrp::hostNameIsLookedUp() {
    testsupport::ScriptedBrowser browser({svrResp(instance("HOSTA", "MSSQLSERVER"))});
    ServerDiscovery discovery;
    QSignalSpy found(&discovery, &ServerDiscovery::serverFound);
    QSignalSpy finished(&discovery, &ServerDiscovery::finished);
    discovery.start({{QStringLiteral("localhost"), browser.port(), QString()}});
    QVERIFY(finished.wait(10000));
    QCOMPARE(found.size(), 1);
    QCOMPARE(browser.requests(), 1);
}

void TestSsrp::stoppedRunReportsNothing() {
    testsupport::ScriptedBrowser browser({svrResp(instance("HOSTA", "MSSQLSERVER"))}, 100ms);
    ServerDiscovery discovery;
    QSignalSpy found(&discovery, &ServerDiscovery::serverFound);
    QSignalSpy finished(&discovery, &ServerDiscovery::finished);
    discovery.start({target(browser)});
    discovery.stop();
    QVERIFY(!discovery.isRunning());
    QTRY_COMPARE(browser.requests(), 1);
    QTest::qWait(300); // the answer has come and gone
    QCOMPARE(found.size(), 0);
    QCOMPARE(finished.size(), 0);
}

int main(int argc, char** argv) {
    // Names that are not UTF-8 are read in the code page of a Simplified Chinese system.
    qputenv("LC_ALL", "zh_CN.UTF-8");
    QCoreApplication app(argc, argv);
    TestSsrp test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_ssrp.moc"
