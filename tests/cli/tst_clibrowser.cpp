// velkaro-cli and the SQL Server Browser on UDP 1434: discover --json, and a named instance
// the browser does not know, reported at once. In a network namespace of its own, so that
// port is this test's alone.

#include "standin/StandIn.h"
#include "testsupport/PrivateNetwork.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <nlohmann/json.hpp>

namespace {

QString networkProblem; // why the private network namespace could not be made

const char* const Scenario = R"({
    "server": {"host": "localhost", "instance": "TESTINST", "version": "10.50.6000.34"},
    "logins": [{"name": "sa", "password": "pw"}],
    "databases": [{"name": "Sales", "dbid": 5, "tables": ["Orders"]}]})";

struct Run {
    int code = -1;
    QString out, err;
    qint64 ms = 0;
};

Run cli(const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELKARO_PASSWORD"), QStringLiteral("pw"));
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(qEnvironmentVariable("VELKARO_BINARY_DIR") + QStringLiteral("/velkaro-cli"), args);
    Run r;
    if (!p.waitForFinished(60000))
        return r;
    r.ms = t.elapsed();
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

class TestCliBrowser : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandIn> server_;

  private slots:
    void initTestCase() {
        if (!networkProblem.isEmpty())
            QSKIP(qPrintable(networkProblem));
        standin::Options options;
        options.browser = standin::Endpoint{"127.0.0.1", 1434};
        server_ = std::make_unique<standin::StandIn>(Scenario, options);
        server_->start();
    }
    void cleanupTestCase() { server_.reset(); }

    // One object per instance, with the keys scripts read.
    void discoverJson() {
        const Run r = cli({"discover", "--json"});
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        const QJsonObject line = QJsonDocument::fromJson(lines[0].toUtf8()).object();
        QCOMPARE(line, (QJsonObject{{"server", "localhost\\TESTINST"},
                                    {"host", "localhost"},
                                    {"instance", "TESTINST"},
                                    {"port", int(server_->tdsPort())},
                                    {"version", "10.50.6000.34"}}));
        QCOMPARE(cli({"discover"}).out, QStringLiteral("localhost\\TESTINST\n"));
    }

    // An instance the browser does not list is said to be missing, without a login attempt
    // and its time limit; the one it lists is reached.
    void unknownInstance() {
        const size_t before = server_->logLines().size();
        const Run r = cli({"list", "-s", "localhost\\NOPE"});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.out.contains(QStringLiteral("服务器 localhost 上没有名为 NOPE 的实例")),
                 qPrintable(r.out));
        QCOMPARE(server_->logLines().size(), before); // nothing reached the server
        QVERIFY2(r.ms < 15000, "waited for the login's time limit");
        const Run known = cli({"list", "-s", "localhost\\TESTINST", "--json"});
        QCOMPARE(known.code, 0);
        QVERIFY2(known.out.contains(QStringLiteral("\"database\":\"Sales\"")),
                 qPrintable(known.out + known.err));
    }
};

int main(int argc, char** argv) {
    networkProblem = testsupport::enterPrivateNetwork(); // before Qt starts any thread
    QCoreApplication app(argc, argv);
    TestCliBrowser test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_clibrowser.moc"
