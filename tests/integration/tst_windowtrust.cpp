// A server's certificate through the real window and the real driver: another certificate on
// the same address is refused with both fingerprints and can be accepted with the message's
// own button, after which the list opens; a downgrade or an interception on the path is
// refused before the password leaves; what the first use recorded, or a server without TLS,
// reaches the repair's details and the history.

#include "app/VelkaroApplication.h"
#include "operations/BackgroundTask.h"
#include "operations/RepairHistory.h"
#include "serveraccess/ServerCertificate.h"
#include "serveraccess/ServerCertificates.h"
#include "serveraccess/ServerTrust.h"
#include "testsupport/TdsProxy.h"
#include "testsupport/TestCertificates.h"
#include "testsupport/WindowFixture.h"
#include "window/DropDownComboBox.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using nlohmann::json;

namespace {

const char* const Password = "Very-secret-9";
const QString Refused = QStringLiteral("inform:数据库连接失败!");
const QString AcceptButton = QStringLiteral("接受新证书(&A)");
// Asked before the first login to a server without TLS; %1: the server.
const QString UnencryptedQuestion =
    QStringLiteral("ask:服务器 %1 不支持加密（TLS）。如果继续，密码将以可还原的形式在网络上发送："
                   "网络上任何能看到这次连接的人都能还原出密码，之后的数据也以明文传输。"
                   "只有 SQL Server 2000 或配置有误的服务器才会这样。\n\n"
                   "仍要向这台服务器发送密码吗？选择“是”后，以后连接这台服务器不再询问。");

std::string scenario(const testsupport::CertificateFiles& files,
                     const std::string& version = "15.0.2000.5") {
    json server = {{"version", version}};
    if (!files.certificate.isEmpty()) {
        server["certificate"] = files.certificate.toStdString();
        server["key"] = files.key.toStdString();
    }
    return json{{"server", server},
                {"logins", {{{"name", "sa"}, {"password", Password}}}},
                {"databases", {{{"name", "Sales"}, {"dbid", 5}, {"tables", {"Orders"}}}}}}
        .dump();
}

QString fingerprintOf(const QString& pemFile) {
    QFile f(pemFile);
    f.open(QIODevice::ReadOnly);
    const QByteArray pem = f.readAll();
    const qsizetype begin = pem.indexOf("-----BEGIN CERTIFICATE-----") + 27;
    const qsizetype end = pem.indexOf("-----END CERTIFICATE-----");
    return serveraccess::ServerCertificate::fromDer(
               QByteArray::fromBase64(pem.mid(begin, end - begin)))
        ->fingerprint;
}

int loginsIn(const standin::StandIn& server) {
    int logins = 0;
    for (const std::string& line : server.logLines())
        logins += json::parse(line).value("event", "") == "login";
    return logins;
}

// The history's records of one kind ("started", "finished"), oldest first.
QList<QJsonObject> historyRecords(const QString& event) {
    QList<QJsonObject> records;
    QFile file(operations::RepairHistory::defaultPath());
    if (!file.open(QIODevice::ReadOnly))
        return records;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject r = QJsonDocument::fromJson(line).object();
        if (r.value(QStringLiteral("event")).toString() == event)
            records << r;
    }
    return records;
}

} // namespace

class TestWindowTrust : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    testsupport::WindowFixture f;
    std::unique_ptr<serveraccess::ServerCertificates> store;
    testsupport::CertificateFiles certA, certB, certC;

  private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        static_cast<VelkaroApplication*>(qApp)->setMessageBoxes(&f.boxes);
        certA = testsupport::selfSignedCertificate(dir.path(), QStringLiteral("A"), {});
        certB = testsupport::selfSignedCertificate(dir.path(), QStringLiteral("B"), {});
        certC = testsupport::selfSignedCertificate(dir.path(), QStringLiteral("C"), {});
    }

    // Every test meets its servers for the first time.
    void init() {
        store = std::make_unique<serveraccess::ServerCertificates>(
            dir.filePath(QStringLiteral("velkaro.conf")));
        f.trust = serveraccess::TrustSettings{store.get(), false, QString()};
        f.boxes.takeChoice = false;
        f.boxes.answer = true;
        f.boxes.onShow = nullptr;
    }

    void cleanup() {
        f.boxes.onShow = nullptr;
        f.stop();
        operations::BackgroundTask::waitForAll();
        f.trust = serveraccess::TrustSettings{};
        store.reset();
        QFile::remove(dir.filePath(QStringLiteral("velkaro.conf")));
    }

    // A stand-in with certificate B on the address where A was recorded. "接受新证书(&A)"
    // asks the server again and, when it still presents B, the list opens at once; OK
    // leaves A recorded; a server that shows yet another certificate (C) by the time the
    // operator accepts has nothing accepted and the operator is told.
    void changedCertificate_data() {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("thirdCertificate");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("accepted") << true << false << QStringList{Refused};
        QTest::newRow("declined") << false << false << QStringList{Refused};
        QTest::newRow("yet another certificate") << true << true << QStringList{Refused, Refused};
    }
    void changedCertificate() {
        QFETCH(bool, accept);
        QFETCH(bool, thirdCertificate);
        QFETCH(QStringList, shown);
        standin::StandIn serverB(scenario(certB), {});
        serverB.start();
        standin::StandIn serverC(scenario(certC), {});
        serverC.start();
        f.start(scenario(certA));
        testsupport::TdsProxy proxy(f.server->tdsPort());
        const QString name = QStringLiteral("127.0.0.1,%1").arg(proxy.port());
        f.connectAs(name, QString::fromLatin1(Password));
        QVERIFY(f.boxes.shown.isEmpty());

        proxy.setServerPort(serverB.tdsPort());
        proxy.clearCapture();
        f.boxes.takeChoice = accept;
        if (thirdCertificate)
            f.boxes.onShow = [&] { proxy.setServerPort(serverC.tdsPort()); };
        f.connectAs(name, QString::fromLatin1(Password));
        f.boxes.onShow = nullptr;

        QCOMPARE(f.boxes.texts(), shown);
        const auto& offer = f.boxes.shown.first();
        QCOMPARE(offer.choice, AcceptButton);
        QVERIFY2(offer.details.contains(QStringLiteral("记录的证书:\n  SHA-256 指纹: ") +
                                        fingerprintOf(certA.certificate)),
                 qPrintable(offer.details));
        QVERIFY2(offer.details.contains(QStringLiteral("服务器现在出示的证书:\n  SHA-256 指纹: ") +
                                        fingerprintOf(certB.certificate)),
                 qPrintable(offer.details));
        QVERIFY(offer.details.contains(QStringLiteral("请先与服务器的管理员核对新证书")));
        QVERIFY(!proxy.sawLogin7());
        QVERIFY(!proxy.holdsPassword(QString::fromLatin1(Password)));

        if (thirdCertificate) {
            const auto& told = f.boxes.shown.last();
            QVERIFY(told.choice.isEmpty());
            QVERIFY2(told.details.startsWith(QStringLiteral("没有接受新证书: 服务器 %1 现在出示"
                                                            "的证书已不是刚才显示的那个")
                                                 .arg(name)),
                     qPrintable(told.details));
            QVERIFY(
                told.details.contains(QStringLiteral("服务器现在出示的证书:\n  SHA-256 指纹: ") +
                                      fingerprintOf(certC.certificate)));
        }

        const bool listed = accept && !thirdCertificate;
        QCOMPARE(f.window->CmbDb->findText(QStringLiteral("Sales")) >= 0, listed);
        QCOMPARE(loginsIn(serverB), listed ? 1 : 0);
        QCOMPARE(loginsIn(serverC), 0);
        if (listed)
            return;

        // A is still the one recorded: the next attempt is refused again, A named as recorded.
        f.boxes.shown.clear();
        f.boxes.takeChoice = false;
        f.connectAs(name, QString::fromLatin1(Password));
        QCOMPARE(f.boxes.texts(), QStringList{Refused});
        QVERIFY(f.boxes.shown.first().details.contains(
            QStringLiteral("记录的证书:\n  SHA-256 指纹: ") + fingerprintOf(certA.certificate)));
        QCOMPARE(f.window->CmbDb->count(), 0);
        QCOMPARE(loginsIn(serverB) + loginsIn(serverC), 0);
    }

    // A certificate from a CA this machine trusts that names the server logs in through the
    // window with no pin taken, with or without the strict setting; the strict setting
    // refuses a self-signed certificate before the password leaves (the driver ends the
    // handshake).
    void caSignedAndStrict_data() {
        QTest::addColumn<bool>("caSigned");
        QTest::addColumn<bool>("strict");
        QTest::newRow("CA-signed for localhost") << true << false;
        QTest::newRow("CA-signed for localhost, strict") << true << true;
        QTest::newRow("self-signed, strict") << false << true;
    }
    void caSignedAndStrict() {
        QFETCH(bool, caSigned);
        QFETCH(bool, strict);
        testsupport::TestCa ca(dir.path());
        f.trust.caFile = ca.certificateFile();
        f.trust.strict = strict;
        const testsupport::CertificateFiles files =
            caSigned ? ca.issue(QStringLiteral("db.example"),
                                {QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1")})
                     : certA;
        f.start(scenario(files));
        testsupport::TdsProxy proxy(f.server->tdsPort());
        const QString name = QStringLiteral("localhost,%1").arg(proxy.port());
        f.connectAs(name, QString::fromLatin1(Password));

        const std::optional<serveraccess::KnownServer> known =
            store->find(QStringLiteral("localhost,%1").arg(proxy.port()));
        if (caSigned) {
            QVERIFY2(f.boxes.shown.isEmpty(), qPrintable(f.boxes.texts().join(u' ')));
            QVERIFY(f.window->CmbDb->findText(QStringLiteral("Sales")) >= 0);
            QVERIFY(!known || known->trust == serveraccess::KnownServer::Trust::CaVerified);
            QVERIFY(!proxy.holdsPassword(QString::fromLatin1(Password)));
        } else {
            QCOMPARE(f.boxes.texts(), QStringList{Refused});
            // The strict setting leaves the check to the driver: its handshake fails.
            QVERIFY2(f.boxes.shown.first().details.contains(QStringLiteral("加密 (TLS) 协商失败")),
                     qPrintable(f.boxes.shown.first().details));
            QCOMPARE(f.window->CmbDb->count(), 0);
            QVERIFY(!proxy.sawLogin7());
            QVERIFY(!proxy.holdsPassword(QString::fromLatin1(Password)));
            QVERIFY(!known);
        }
    }

    // Anyone on the path: a proxy that rewrites PRELOGIN to "no encryption", one that ends
    // the TLS with its own certificate (the driver, held to the recorded certificate, ends
    // the handshake; the question after it says why), and one that intercepts only the login
    // and lets the question after it through to the real server. Each is refused with the reason in
    // the details, and the proxy reads no password. Only another certificate can be accepted.
    void attackOnThePath_data() {
        QTest::addColumn<testsupport::TdsProxy::Mode>("mode");
        QTest::addColumn<int>("attacked"); // connections that meet the proxy; -1: all
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("choice");
        QTest::newRow("downgrade")
            << testsupport::TdsProxy::Mode::Downgrade << -1
            << QStringLiteral("记录为支持加密 (TLS), 这次却声称不支持加密。") << QString();
        QTest::newRow("interception")
            << testsupport::TdsProxy::Mode::Intercept << -1
            << QStringLiteral("出示的证书与第一次连接时记录的不同。") << AcceptButton;
        QTest::newRow("interception of the login")
            << testsupport::TdsProxy::Mode::Intercept << 1
            << QStringLiteral("没有连上服务器: 服务器名、端口或实例名可能不正确, 服务器可能没有"
                              "运行, 或加密 (TLS) 协商失败。")
            << QString();
    }
    void attackOnThePath() {
        QFETCH(testsupport::TdsProxy::Mode, mode);
        QFETCH(int, attacked);
        QFETCH(QString, why);
        QFETCH(QString, choice);
        f.start(scenario(certA));
        testsupport::TdsProxy proxy(f.server->tdsPort(), certC.certificate, certC.key);
        const QString name = QStringLiteral("127.0.0.1,%1").arg(proxy.port());
        f.connectAs(name, QString::fromLatin1(Password));
        QVERIFY(f.boxes.shown.isEmpty());
        f.newLog();

        proxy.setMode(mode);
        proxy.attackOnlyNext(attacked);
        proxy.clearCapture();
        f.connectAs(name, QString::fromLatin1(Password));
        QCOMPARE(f.boxes.texts(), QStringList{Refused});
        QVERIFY2(f.boxes.shown.first().details.contains(why),
                 qPrintable(f.boxes.shown.first().details));
        QCOMPARE(f.boxes.shown.first().choice, choice);
        QVERIFY(!proxy.sawLogin7());
        QVERIFY(!proxy.holdsPassword(QString::fromLatin1(Password)));
        QVERIFY(testsupport::WindowFixture::loginsOf(f.newLog()).empty());
        QCOMPARE(f.window->CmbDb->count(), 0);
    }

    // A server that offers no encryption at first contact (SQL Server 2000, or a proxy that
    // rewrites PRELOGIN): before any password leaves, the window asks, saying what that
    // means. "否" sends nothing, and the next attempt asks again; "是" is remembered for the
    // server: the list opens and later attempts ask nothing. Such a server that later
    // presents a certificate has it pinned, without a question.
    void serverWithoutEncryption_data() {
        QTest::addColumn<bool>("downgrade"); // else SQL Server 2000 behind a plain proxy
        QTest::addColumn<bool>("answer");
        QTest::newRow("SQL Server 2000, yes") << false << true;
        QTest::newRow("SQL Server 2000, no") << false << false;
        QTest::newRow("downgrading proxy, yes") << true << true;
        QTest::newRow("downgrading proxy, no") << true << false;
    }
    void serverWithoutEncryption() {
        QFETCH(bool, downgrade);
        QFETCH(bool, answer);
        f.start(downgrade ? scenario(certA) : scenario({}, "8.00.2039"));
        testsupport::TdsProxy proxy(f.server->tdsPort());
        if (downgrade)
            proxy.setMode(testsupport::TdsProxy::Mode::Downgrade);
        const QString name = QStringLiteral("127.0.0.1,%1").arg(proxy.port());
        const QString question = UnencryptedQuestion.arg(name);
        std::optional<bool> loginBeforeAnswer;
        f.boxes.answer = answer;
        f.boxes.onShow = [&] { loginBeforeAnswer = proxy.sawLogin7(); };
        f.connectAs(name, QString::fromLatin1(Password));
        f.boxes.onShow = nullptr;
        QCOMPARE(f.boxes.texts(), QStringList{question});
        QCOMPARE(loginBeforeAnswer, std::optional<bool>(false));
        QCOMPARE(proxy.sawLogin7(), answer);
        QCOMPARE(loginsIn(*f.server), answer ? 1 : 0);
        QCOMPARE(f.window->CmbDb->findText(QStringLiteral("Sales")) >= 0, answer);
        std::optional<serveraccess::KnownServer> known = store->find(name);
        QCOMPARE(known.has_value(), answer);
        if (known)
            QCOMPARE(known->trust, serveraccess::KnownServer::Trust::Unencrypted);

        f.boxes.shown.clear();
        f.connectAs(name, QString::fromLatin1(Password));
        if (!answer) {
            QCOMPARE(f.boxes.texts(), QStringList{question});
            QVERIFY(!proxy.sawLogin7());
            QCOMPARE(loginsIn(*f.server), 0);
            return;
        }
        QVERIFY2(f.boxes.shown.isEmpty(), qPrintable(f.boxes.texts().join(u'|')));
        QCOMPARE(loginsIn(*f.server), 2);
        if (!downgrade)
            return;

        proxy.setMode(testsupport::TdsProxy::Mode::PassThrough);
        proxy.clearCapture();
        f.connectAs(name, QString::fromLatin1(Password));
        QVERIFY2(f.boxes.shown.isEmpty(), qPrintable(f.boxes.texts().join(u'|')));
        QVERIFY(f.window->CmbDb->findText(QStringLiteral("Sales")) >= 0);
        QCOMPARE(f.window->connection()->trust()->kind, serveraccess::TrustOutcome::Kind::FirstUse);
        QVERIFY(!proxy.holdsPassword(QString::fromLatin1(Password)));
        known = store->find(name);
        QVERIFY(known);
        QCOMPARE(known->trust, serveraccess::KnownServer::Trust::Pinned);
        QCOMPARE(known->certificate.fingerprint, fingerprintOf(certA.certificate));
    }

    // After a connection that worked, what the operator should know about the server's TLS
    // comes with the repair's outcome and is kept in the history: the certificate recorded
    // at first use (once, though the list was opened twice), or, with every run, that
    // SQL Server 2000's login travels unprotected (once the operator allowed that).
    void trustNoteInDetailsAndHistory_data() {
        QTest::addColumn<std::string>("version");
        QTest::addColumn<bool>("withTls");
        QTest::addColumn<QString>("firstNote");
        QTest::addColumn<QString>("firstKind");
        QTest::addColumn<QString>("laterNote");
        QTest::addColumn<QString>("laterKind");
        QTest::addColumn<QString>("question"); // asked when the list is first opened
        const QString recorded =
            QStringLiteral("第一次连接服务器 %1: 已记录它的证书, 以后的连接只信任这个证书。\n"
                           "  SHA-256 指纹: %2\n  主题: CN=A");
        const QString noTls =
            QStringLiteral("警告: 服务器 %1 不支持加密 (TLS), 登录信息 (包括密码) 和所有数据都"
                           "以明文在网络上传输。");
        QTest::newRow("first use")
            << std::string("15.0.2000.5") << true << recorded << QStringLiteral("firstUse")
            << QString() << QStringLiteral("pinned") << QString();
        QTest::newRow("SQL Server 2000")
            << std::string("8.00") << false << noTls << QStringLiteral("noTls") << noTls
            << QStringLiteral("noTls") << UnencryptedQuestion;
    }
    void trustNoteInDetailsAndHistory() {
        QFETCH(std::string, version);
        QFETCH(bool, withTls);
        QFETCH(QString, firstNote);
        QFETCH(QString, firstKind);
        QFETCH(QString, laterNote);
        QFETCH(QString, laterKind);
        QFETCH(QString, question);
        QFile::remove(operations::RepairHistory::defaultPath());
        f.start(scenario(withTls ? certA : testsupport::CertificateFiles{}, version));
        const QString name = f.serverName();
        const QString fingerprint = withTls ? fingerprintOf(certA.certificate) : QString();
        firstNote = withTls ? firstNote.arg(name, fingerprint) : firstNote.arg(name);
        if (!laterNote.isEmpty())
            laterNote = laterNote.arg(name);

        // Nothing extra on the way: no message box for the connections that worked, but for
        // the one question a server without TLS is asked about.
        f.connectAs(name, QString::fromLatin1(Password));
        f.connectAs(name, QString::fromLatin1(Password));
        QCOMPARE(f.boxes.texts(),
                 question.isEmpty() ? QStringList() : QStringList{question.arg(name)});
        QCOMPARE(f.repair(QStringLiteral("Sales")), QStringLiteral("inform:数据库修复完成!"));
        const QString firstDetails = f.boxes.shown.first().details;
        QVERIFY2(firstDetails.contains(QStringLiteral("\n\n") + firstNote),
                 qPrintable(firstDetails));

        QCOMPARE(f.repair(QStringLiteral("Sales")), QStringLiteral("inform:数据库修复完成!"));
        const QString laterDetails = f.boxes.shown.first().details;
        if (laterNote.isEmpty())
            QVERIFY2(!laterDetails.contains(QStringLiteral("证书")), qPrintable(laterDetails));
        else
            QVERIFY2(laterDetails.contains(QStringLiteral("\n\n") + laterNote),
                     qPrintable(laterDetails));

        const QList<QJsonObject> finished = historyRecords(QStringLiteral("finished"));
        const QList<QJsonObject> started = historyRecords(QStringLiteral("started"));
        QCOMPARE(finished.size(), 2);
        QCOMPARE(started.size(), 2);
        const QString kinds[] = {firstKind, laterKind};
        for (int i = 0; i < 2; ++i) {
            for (const QJsonObject& r : {started[i], finished[i]}) {
                const QJsonObject trust = r.value(QStringLiteral("serverTrust")).toObject();
                QCOMPARE(trust.value(QStringLiteral("kind")).toString(), kinds[i]);
                QCOMPARE(trust.value(QStringLiteral("server")).toString(), name);
                QCOMPARE(trust.value(QStringLiteral("fingerprint")).toString(), fingerprint);
            }
        }
    }
};

int main(int argc, char** argv) {
    VelkaroApplication app(argc, argv);
    TestWindowTrust test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_windowtrust.moc"
