// A named instance's recorded certificate follows its name, not the port its SQL Server
// Browser reports: anyone on the network can answer for the browser, and an instance's
// dynamic port changes when it restarts. The real window and the real velkaro-cli meet a
// browser that points elsewhere, in a network namespace of this test's own (the browser's
// UDP port 1434 is fixed), sharing one settings file as both programs of one user do.

#include "app/VelkaroApplication.h"
#include "operations/BackgroundTask.h"
#include "operations/RepairHistory.h"
#include "serveraccess/ServerCertificate.h"
#include "serveraccess/ServerCertificates.h"
#include "testsupport/PrivateNetwork.h"
#include "testsupport/ScriptedBrowser.h"
#include "testsupport/TdsProxy.h"
#include "testsupport/TestCertificates.h"
#include "testsupport/WindowFixture.h"
#include "window/DropDownComboBox.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using nlohmann::json;

namespace {

QString networkProblem; // why the private network namespace could not be made

const char* const Password = "Instance-pw-31";
const QString Instance = QStringLiteral("127.0.0.1\\RS");
const QString Refused = QStringLiteral("inform:数据库连接失败!");
const QString AcceptButton = QStringLiteral("接受新证书(&A)");

std::string scenario(const testsupport::CertificateFiles& files) {
    return json{{"server",
                 {{"version", "15.0.2000.5"},
                  {"certificate", files.certificate.toStdString()},
                  {"key", files.key.toStdString()}}},
                {"logins", {{{"name", "sa"}, {"password", Password}}}},
                {"databases", {{{"name", "Sales"}, {"dbid", 5}, {"tables", {"Orders"}}}}}}
        .dump();
}

serveraccess::ServerCertificate certificateOf(const QString& pemFile) {
    QFile f(pemFile);
    f.open(QIODevice::ReadOnly);
    const QByteArray pem = f.readAll();
    const qsizetype begin = pem.indexOf("-----BEGIN CERTIFICATE-----") + 27;
    const qsizetype end = pem.indexOf("-----END CERTIFICATE-----");
    return *serveraccess::ServerCertificate::fromDer(
        QByteArray::fromBase64(pem.mid(begin, end - begin)));
}

QString fingerprintOf(const QString& pemFile) {
    return certificateOf(pemFile).fingerprint;
}

// The instance RS's browser on this namespace's 127.0.0.1, reporting the given TCP port.
std::unique_ptr<testsupport::ScriptedBrowser> browserReporting(quint16 port) {
    return std::make_unique<testsupport::ScriptedBrowser>(
        QList<QByteArray>{testsupport::ScriptedBrowser::response(
            testsupport::ScriptedBrowser::instance("127.0.0.1", "RS", port))},
        std::chrono::milliseconds(0), quint16(1434));
}

int loginsIn(const standin::StandIn& server) {
    int logins = 0;
    for (const std::string& line : server.logLines())
        logins += json::parse(line).value("event", "") == "login";
    return logins;
}

struct Run {
    int code = -1;
    QString out, err;
};

Run cli(const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELKARO_PASSWORD"), QString::fromLatin1(Password));
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("VELKARO_BINARY_DIR") + QStringLiteral("/velkaro-cli"), args);
    Run r;
    if (!p.waitForFinished(60000))
        return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The settings file both programs keep the servers' certificates in.
QString settingsFile() {
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/velkaro/velkaro.conf");
}

} // namespace

class TestInstanceTrust : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    testsupport::WindowFixture f;
    std::unique_ptr<serveraccess::ServerCertificates> store;
    testsupport::CertificateFiles certA, certB, attacker;

    std::optional<serveraccess::KnownServer> recordedForInstance() const {
        return store->find(Instance);
    }

  private slots:
    void initTestCase() {
        if (!networkProblem.isEmpty())
            QSKIP(qPrintable(networkProblem));
        QVERIFY(dir.isValid());
        static_cast<VelkaroApplication*>(qApp)->setMessageBoxes(&f.boxes);
        certA = testsupport::selfSignedCertificate(dir.path(), QStringLiteral("A"), {});
        certB = testsupport::selfSignedCertificate(dir.path(), QStringLiteral("B"), {});
        attacker = testsupport::selfSignedCertificate(dir.path(), QStringLiteral("A"), {});
    }

    // Every test meets the instance for the first time.
    void init() {
        QFile::remove(settingsFile());
        QFile::remove(operations::RepairHistory::defaultPath());
        store = std::make_unique<serveraccess::ServerCertificates>();
        f.trust = serveraccess::TrustSettings{store.get(), false, QString()};
        f.boxes.takeChoice = false;
    }

    void cleanup() {
        f.stop();
        operations::BackgroundTask::waitForAll();
        f.trust = serveraccess::TrustSettings{};
        store.reset();
    }

    // The instance pinned at its port; then a forged browser answer points at a proxy with
    // a certificate of its own on another port. Neither program takes it for a first
    // contact: both refuse before a LOGIN7 reaches the proxy, the window with its accept
    // button and the command line with its trust command, and the pin stays. The history
    // names the instance the certificate was recorded for.
    void forgedBrowserAnswer() {
        f.start(scenario(certA));
        auto browser = browserReporting(f.server->tdsPort());
        f.connectAs(Instance, QString::fromLatin1(Password));
        QVERIFY2(f.boxes.shown.isEmpty(), qPrintable(f.boxes.texts().join(u'|')));
        QCOMPARE(recordedForInstance()->certificate.fingerprint, fingerprintOf(certA.certificate));
        QCOMPARE(f.repair(QStringLiteral("Sales")), QStringLiteral("inform:数据库修复完成!"));
        QFile history(operations::RepairHistory::defaultPath());
        QVERIFY(history.open(QIODevice::ReadOnly));
        int records = 0;
        for (const QByteArray& line : history.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            ++records;
            const QJsonObject trust = QJsonDocument::fromJson(line)
                                          .object()
                                          .value(QStringLiteral("serverTrust"))
                                          .toObject();
            QCOMPARE(trust.value(QStringLiteral("server")).toString(), Instance);
            QCOMPARE(trust.value(QStringLiteral("kind")).toString(), QStringLiteral("firstUse"));
        }
        QCOMPARE(records, 2); // started and finished

        testsupport::TdsProxy proxy(f.server->tdsPort(), attacker.certificate, attacker.key);
        proxy.setMode(testsupport::TdsProxy::Mode::Intercept);
        browser.reset(); // its port is taken until then
        browser = browserReporting(proxy.port());
        const int loginsBefore = loginsIn(*f.server);
        f.boxes.shown.clear();
        f.connectAs(Instance, QString::fromLatin1(Password));
        QCOMPARE(f.boxes.texts(), QStringList{Refused});
        const auto& offer = f.boxes.shown.first();
        QCOMPARE(offer.choice, AcceptButton);
        QVERIFY2(
            offer.details.startsWith(
                QStringLiteral("服务器 %1 出示的证书与第一次连接时记录的不同。").arg(Instance)),
            qPrintable(offer.details));
        QVERIFY(offer.details.contains(QStringLiteral("记录的证书:\n  SHA-256 指纹: ") +
                                       fingerprintOf(certA.certificate)));
        QVERIFY(offer.details.contains(QStringLiteral("服务器现在出示的证书:\n  SHA-256 指纹: ") +
                                       fingerprintOf(attacker.certificate)));
        QCOMPARE(f.window->CmbDb->count(), 0);

        const Run r = cli({QStringLiteral("list"), QStringLiteral("-s"), Instance});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.out.contains(fingerprintOf(attacker.certificate)), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("velkaro-cli trust --server %1").arg(Instance)),
                 qPrintable(r.out));
        QVERIFY2(!r.err.contains(QStringLiteral("首次连接")), qPrintable(r.err));

        QVERIFY(!proxy.sawLogin7());
        QVERIFY(!proxy.holdsPassword(QString::fromLatin1(Password)));
        QCOMPARE(loginsIn(*f.server), loginsBefore);
        QCOMPARE(recordedForInstance()->certificate.fingerprint, fingerprintOf(certA.certificate));
    }

    // The instance restarted on another port with the same certificate: both programs log
    // in without a question, held to the certificate recorded for the instance.
    void restartedOnAnotherPort() {
        f.start(scenario(certA));
        auto browser = browserReporting(f.server->tdsPort());
        f.connectAs(Instance, QString::fromLatin1(Password));
        QVERIFY(f.boxes.shown.isEmpty());

        standin::StandIn restarted(scenario(certA), {});
        restarted.start(); // while the old port is still taken
        QVERIFY(restarted.tdsPort() != f.server->tdsPort());
        f.server->stop();
        browser.reset(); // its port is taken until then
        browser = browserReporting(restarted.tdsPort());
        f.connectAs(Instance, QString::fromLatin1(Password));
        QVERIFY2(f.boxes.shown.isEmpty(), qPrintable(f.boxes.texts().join(u'|')));
        QVERIFY(f.window->CmbDb->findText(QStringLiteral("Sales")) >= 0);
        QCOMPARE(f.window->connection()->trust()->kind, serveraccess::TrustOutcome::Kind::Pinned);

        const Run r = cli({QStringLiteral("list"), QStringLiteral("-s"), Instance});
        QCOMPARE(r.code, 0);
        QVERIFY2(!r.err.contains(QStringLiteral("首次连接")), qPrintable(r.err));
        QCOMPARE(loginsIn(restarted), 2);
    }

    // The instance moved with a new certificate: refused until the operator accepts the new
    // one, in the window with the message's button and on the command line with its trust
    // command; either records it for the instance, and the login then goes where the
    // browser points.
    void movedWithAnotherCertificate_data() {
        QTest::addColumn<bool>("window");
        QTest::newRow("window") << true;
        QTest::newRow("command line") << false;
    }
    void movedWithAnotherCertificate() {
        QFETCH(bool, window);
        f.start(scenario(certA));
        auto browser = browserReporting(f.server->tdsPort());
        f.connectAs(Instance, QString::fromLatin1(Password));
        QVERIFY(f.boxes.shown.isEmpty());

        standin::StandIn moved(scenario(certB), {});
        moved.start();
        browser.reset(); // its port is taken until then
        browser = browserReporting(moved.tdsPort());
        const QString newFingerprint = fingerprintOf(certB.certificate);
        if (window) {
            f.boxes.takeChoice = true;
            f.connectAs(Instance, QString::fromLatin1(Password));
            QCOMPARE(f.boxes.texts(), QStringList{Refused});
            QCOMPARE(f.boxes.shown.first().choice, AcceptButton);
            QVERIFY(f.window->CmbDb->findText(QStringLiteral("Sales")) >= 0);
        } else {
            Run r = cli({QStringLiteral("list"), QStringLiteral("-s"), Instance});
            QCOMPARE(r.code, 2);
            QVERIFY2(r.out.contains(newFingerprint), qPrintable(r.out));
            QCOMPARE(loginsIn(moved), 0);
            r = cli({QStringLiteral("trust"), QStringLiteral("--server"), Instance,
                     QStringLiteral("--fingerprint"), newFingerprint});
            QVERIFY2(r.code == 0, qPrintable(r.err));
            r = cli({QStringLiteral("list"), QStringLiteral("-s"), Instance});
            QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        }
        QCOMPARE(loginsIn(moved), 1);
        QCOMPARE(recordedForInstance()->certificate.fingerprint, newFingerprint);
    }

    // A certificate recorded under the port the instance was met at (as earlier versions
    // recorded every server) still holds when the instance is met there: a login without a
    // question, and the record is taken over by the instance's name, so that a certificate
    // elsewhere is refused.
    void pinRecordedUnderItsPort() {
        f.start(scenario(certA));
        store->record(QStringLiteral("127.0.0.1,%1").arg(f.server->tdsPort()),
                      {serveraccess::KnownServer::Trust::Pinned, certificateOf(certA.certificate)});
        auto browser = browserReporting(f.server->tdsPort());
        f.connectAs(Instance, QString::fromLatin1(Password));
        QVERIFY2(f.boxes.shown.isEmpty(), qPrintable(f.boxes.texts().join(u'|')));
        QCOMPARE(f.window->connection()->trust()->kind, serveraccess::TrustOutcome::Kind::Pinned);
        QCOMPARE(recordedForInstance()->certificate.fingerprint, fingerprintOf(certA.certificate));

        testsupport::TdsProxy proxy(f.server->tdsPort(), attacker.certificate, attacker.key);
        proxy.setMode(testsupport::TdsProxy::Mode::Intercept);
        browser.reset(); // its port is taken until then
        browser = browserReporting(proxy.port());
        f.connectAs(Instance, QString::fromLatin1(Password));
        QCOMPARE(f.boxes.texts(), QStringList{Refused});
        QVERIFY(!proxy.sawLogin7());
    }
};

int main(int argc, char** argv) {
    networkProblem = testsupport::enterPrivateNetwork(); // before Qt starts any thread
    VelkaroApplication app(argc, argv);
    TestInstanceTrust test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_instancetrust.moc"
