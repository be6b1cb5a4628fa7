// Trust on first use for the servers' TLS certificates, through unixODBC and the real FreeTDS
// driver, against stand-ins on 127.0.0.1 with certificates the tests make, and a proxy that
// tries what anyone on the path could: a downgrade to no encryption, or a TLS session of its
// own.
#include "serveraccess/CertificateRefused.h"
#include "serveraccess/Connection.h"
#include "serveraccess/ConnectionSetup.h"
#include "serveraccess/DatabaseList.h"
#include "serveraccess/OdbcEnvironment.h"
#include "serveraccess/ServerCertificates.h"
#include "serveraccess/ServerTrust.h"
#include "standin/StandIn.h"
#include "testsupport/TdsProxy.h"
#include "testsupport/TestCertificates.h"
#include "window/TrustDetails.h"

#include <QtTest>
#include <nlohmann/json.hpp>
#include <optional>

using namespace serveraccess;
using nlohmann::json;

namespace {

const QString Password = QStringLiteral("Tr0ub4dor&3-geheim");

std::unique_ptr<standin::StandIn> startStandIn(const testsupport::CertificateFiles& files,
                                               const std::string& version = "16.0.1000.6",
                                               const std::string& encryption = "") {
    json server = {{"version", version}};
    if (!files.certificate.isEmpty()) {
        server["certificate"] = files.certificate.toStdString();
        server["key"] = files.key.toStdString();
    }
    if (!encryption.empty())
        server["encryption"] = encryption;
    const json scenario = {{"server", server},
                           {"logins", {{{"name", "sa"}, {"password", Password.toStdString()}}}},
                           {"databases", {{{"name", "Sales"}, {"dbid", 5}}}}};
    auto s = std::make_unique<standin::StandIn>(scenario.dump(), standin::Options{});
    s->start();
    return s;
}

QString fingerprintOf(const QString& pemFile) {
    QFile f(pemFile);
    f.open(QIODevice::ReadOnly);
    const QByteArray pem = f.readAll();
    const qsizetype begin = pem.indexOf("-----BEGIN CERTIFICATE-----") + 27;
    const qsizetype end = pem.indexOf("-----END CERTIFICATE-----");
    return ServerCertificate::fromDer(QByteArray::fromBase64(pem.mid(begin, end - begin)))
        ->fingerprint;
}

} // namespace

class TestServerTrust : public QObject {
    Q_OBJECT

    std::optional<OdbcEnvironment> odbc;
    QTemporaryDir dir;
    std::unique_ptr<ServerCertificates> store;
    TrustSettings trust; // what every connection of a test is judged by
    testsupport::CertificateFiles certA, certB, attacker;

    // Opens a connection to the server name; the refusal, if one came before the login.
    bool connectTo(const QString& server, std::optional<CertificateRefused>* refused = nullptr,
                   std::optional<TrustOutcome>* outcome = nullptr) {
        Connection c;
        QString failure;
        bool ok = reopenConnection(
            c,
            ConnectRequest::fromOleDb(sqlAuthConnectionString(server, QStringLiteral("master"),
                                                              QStringLiteral("sa"), Password),
                                      trust),
            &failure);
        if (ok) {
            // A batch after the login: what follows it is held to the same TLS.
            QStringList names;
            listDatabases(c, [&](const QString& name) { names << name; });
            ok = names.contains(QStringLiteral("Sales"));
        }
        if (refused)
            *refused = c.refused();
        if (outcome)
            *outcome = c.trust();
        if (!ok)
            qInfo("connection failed: %s", qPrintable(failure));
        return ok;
    }

  private slots:
    void initTestCase() {
        odbc.emplace();
        QVERIFY(dir.isValid());
        certA = testsupport::selfSignedCertificate(dir.path(),
                                                   QStringLiteral("SSL_Self_Signed_Fallback"), {});
        certB = testsupport::selfSignedCertificate(dir.path(),
                                                   QStringLiteral("SSL_Self_Signed_Fallback"), {});
        attacker = testsupport::selfSignedCertificate(
            dir.path(), QStringLiteral("SSL_Self_Signed_Fallback"), {});
    }

    void init() {
        store = std::make_unique<ServerCertificates>(dir.filePath(QStringLiteral("velkaro.conf")));
        trust = TrustSettings{store.get(), false, QString()};
    }

    void cleanup() {
        trust = TrustSettings{};
        store.reset();
        QFile::remove(dir.filePath(QStringLiteral("velkaro.conf")));
    }

    // The first connection records the certificate and logs in held to it; the same
    // certificate again logs in. The settings file holds the certificate, never a password.
    void firstUsePinsAndTheSameCertificateLogsIn() {
        const auto server = startStandIn(certA);
        testsupport::TdsProxy proxy(server->tdsPort());
        const QString name = QStringLiteral("127.0.0.1,%1").arg(proxy.port());
        std::optional<TrustOutcome> outcome;
        QVERIFY(connectTo(name, nullptr, &outcome));
        // Full encryption: the batches after the login are not readable on the path either.
        const QString listing = QStringLiteral("sysdatabases");
        QVERIFY(!proxy.captured().contains(
            QByteArray(reinterpret_cast<const char*>(listing.utf16()), listing.size() * 2)));
        QVERIFY(!proxy.holdsPassword(Password));
        QVERIFY(outcome);
        QCOMPARE(outcome->kind, TrustOutcome::Kind::FirstUse);
        QCOMPARE(outcome->certificate->fingerprint, fingerprintOf(certA.certificate));
        QVERIFY(window::details::trustNote(*outcome).contains(fingerprintOf(certA.certificate)));

        QVERIFY(connectTo(name, nullptr, &outcome));
        QCOMPARE(outcome->kind, TrustOutcome::Kind::Pinned);

        QFile conf(dir.filePath(QStringLiteral("velkaro.conf")));
        QVERIFY(conf.open(QIODevice::ReadOnly));
        const QByteArray text = conf.readAll();
        QVERIFY(text.contains(fingerprintOf(certA.certificate).toLatin1()));
        QVERIFY(!text.contains(Password.toUtf8()));
    }

    // A server with TLS that later offers none: refused before any login leaves the tool.
    // A server first met through the same downgrade gets no login either until it is
    // allowed without encryption; then the proxy does read the login, which shows that it
    // works, and the details warn that the login travels unprotected.
    void downgradeIsRefused() {
        const auto server = startStandIn(certA);
        testsupport::TdsProxy proxy(server->tdsPort());
        const QString name = QStringLiteral("127.0.0.1,%1").arg(proxy.port());
        QVERIFY(connectTo(name));

        proxy.setMode(testsupport::TdsProxy::Mode::Downgrade);
        proxy.clearCapture();
        std::optional<CertificateRefused> refused;
        QVERIFY(!connectTo(name, &refused));
        QVERIFY(refused);
        QCOMPARE(refused->why(), CertificateRefused::Why::Downgrade);
        QVERIFY(!proxy.sawLogin7());
        QVERIFY(!proxy.holdsPassword(Password));
        const QString text = window::details::certificateRefused(*refused);
        QVERIFY(text.contains(QStringLiteral("声称不支持加密")));
        QVERIFY(text.contains(fingerprintOf(certA.certificate)));

        // First met through the downgrade: no login until allowed, then the login is read.
        testsupport::TdsProxy fresh(server->tdsPort());
        fresh.setMode(testsupport::TdsProxy::Mode::Downgrade);
        const QString freshName = QStringLiteral("127.0.0.1,%1").arg(fresh.port());
        QVERIFY(!connectTo(freshName, &refused));
        QVERIFY(refused);
        QCOMPARE(refused->why(), CertificateRefused::Why::Unencrypted);
        QVERIFY(!fresh.sawLogin7());
        trust.unencrypted = TrustSettings::Unencrypted::Allowed;
        std::optional<TrustOutcome> outcome;
        QVERIFY(connectTo(freshName, nullptr, &outcome));
        QCOMPARE(outcome->kind, TrustOutcome::Kind::NoTls);
        QVERIFY(window::details::trustNote(*outcome).contains(QStringLiteral("明文")));
        QVERIFY(fresh.sawLogin7());
        QVERIFY(fresh.holdsPassword(Password));
    }

    // A proxy that ends the TLS with its own certificate: the login to a pinned server meets
    // it first, and the driver, held to the recorded certificate, ends the handshake; the
    // question after the failed login tells the operator why. When that question reaches the
    // real server instead, the login still failed and nothing was sent. Met first, the proxy is
    // trusted and reads the password: the one risk of trust on first use, and proof the proxy
    // works.
    void interceptionIsRefused() {
        const auto server = startStandIn(certA);
        testsupport::TdsProxy proxy(server->tdsPort(), attacker.certificate, attacker.key);
        const QString name = QStringLiteral("127.0.0.1,%1").arg(proxy.port());
        QVERIFY(connectTo(name));

        proxy.setMode(testsupport::TdsProxy::Mode::Intercept);
        proxy.clearCapture();
        std::optional<CertificateRefused> refused;
        QVERIFY(!connectTo(name, &refused));
        QVERIFY(refused);
        QCOMPARE(refused->why(), CertificateRefused::Why::ChangedCertificate);
        QCOMPARE(refused->presented()->fingerprint, fingerprintOf(attacker.certificate));
        QVERIFY(!proxy.sawLogin7());
        QVERIFY(!proxy.holdsPassword(Password));

        proxy.attackOnlyNext(1); // the login meets the proxy, the question after it the server
        proxy.clearCapture();
        QVERIFY(!connectTo(name, &refused));
        QVERIFY(!refused);
        QVERIFY(!proxy.sawLogin7());
        QVERIFY(!proxy.holdsPassword(Password));

        testsupport::TdsProxy first(server->tdsPort(), attacker.certificate, attacker.key);
        first.setMode(testsupport::TdsProxy::Mode::Intercept);
        QVERIFY(!connectTo(QStringLiteral("127.0.0.1,%1").arg(first.port())));
        QVERIFY(first.sawLogin7());
        QVERIFY(first.holdsPassword(Password));
    }

    // Another stand-in with another certificate on the same address: refused with both
    // fingerprints; once the operator accepts the new one, it logs in.
    void changedCertificateIsRefusedUntilAccepted() {
        const auto serverA = startStandIn(certA);
        const auto serverB = startStandIn(certB);
        testsupport::TdsProxy proxy(serverA->tdsPort());
        const QString name = QStringLiteral("127.0.0.1,%1").arg(proxy.port());
        QVERIFY(connectTo(name));

        proxy.setServerPort(serverB->tdsPort());
        std::optional<CertificateRefused> refused;
        QVERIFY(!connectTo(name, &refused));
        QVERIFY(refused);
        QCOMPARE(refused->why(), CertificateRefused::Why::ChangedCertificate);
        const QString text = window::details::certificateRefused(*refused);
        QVERIFY(text.contains(fingerprintOf(certA.certificate)));
        QVERIFY(text.contains(fingerprintOf(certB.certificate)));
        QVERIFY(text.contains(QStringLiteral("SSL_Self_Signed_Fallback")));
        QVERIFY(text.contains(QStringLiteral("管理员")));

        // Only the certificate the operator checked is accepted.
        QVERIFY_THROWS_EXCEPTION(
            DbError, ServerTrust::acceptCertificate(name, fingerprintOf(certA.certificate), trust));
        ServerTrust::acceptCertificate(name, refused->presented()->fingerprint, trust);
        std::optional<TrustOutcome> outcome;
        QVERIFY(connectTo(name, nullptr, &outcome));
        QCOMPARE(outcome->kind, TrustOutcome::Kind::Pinned);
        QCOMPARE(outcome->certificate->fingerprint, fingerprintOf(certB.certificate));
    }

    // A certificate from a trusted CA that names the server is accepted without a pin, with
    // or without the strict setting; the strict setting refuses a self-signed one, and a
    // CA's certificate for another name.
    void caSignedAndStrict_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("strict");
        QTest::addColumn<bool>("connects");
        QTest::newRow("CA, localhost") << "ca-right" << false << true;
        QTest::newRow("CA, localhost, strict") << "ca-right" << true << true;
        QTest::newRow("CA, other name, strict") << "ca-wrong" << true << false;
        QTest::newRow("self-signed, strict") << "self" << true << false;
    }
    void caSignedAndStrict() {
        QFETCH(QString, kind);
        QFETCH(bool, strict);
        QFETCH(bool, connects);
        testsupport::TestCa ca(dir.path());
        trust.caFile = ca.certificateFile();
        trust.strict = strict;
        const testsupport::CertificateFiles files =
            kind == u"self" ? certA
            : kind == u"ca-right"
                ? ca.issue(QStringLiteral("db.example"),
                           {QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1")})
                : ca.issue(QStringLiteral("db.example"), {QStringLiteral("DNS:db.example")});
        const auto server = startStandIn(files);
        testsupport::TdsProxy proxy(server->tdsPort());
        std::optional<TrustOutcome> outcome;
        QCOMPARE(connectTo(QStringLiteral("localhost,%1").arg(proxy.port()), nullptr, &outcome),
                 connects);
        if (connects)
            QCOMPARE(outcome->kind, TrustOutcome::Kind::CaVerified);
        QCOMPARE(proxy.sawLogin7(), false);
    }

    // A pinned server's login goes to the driver without asking the server first; when the
    // server has since got a certificate from a trusted CA that names it, that login fails
    // on the pin, the question after it finds the CA's word, and the login is made again,
    // held to the CA from then on. A self-signed replacement stays refused.
    void pinnedServerRenewedByCa_data() {
        QTest::addColumn<bool>("fromCa");
        QTest::newRow("CA-signed replacement") << true;
        QTest::newRow("self-signed replacement") << false;
    }
    void pinnedServerRenewedByCa() {
        QFETCH(bool, fromCa);
        testsupport::TestCa ca(dir.path());
        trust.caFile = ca.certificateFile();
        const auto first = startStandIn(certA);
        const auto renewed = startStandIn(
            fromCa ? ca.issue(QStringLiteral("db.example"),
                              {QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1")})
                   : certB);
        testsupport::TdsProxy proxy(first->tdsPort());
        const QString name = QStringLiteral("localhost,%1").arg(proxy.port());
        std::optional<TrustOutcome> outcome;
        QVERIFY(connectTo(name, nullptr, &outcome));
        QCOMPARE(outcome->kind, TrustOutcome::Kind::FirstUse);

        proxy.setServerPort(renewed->tdsPort());
        std::optional<CertificateRefused> refused;
        QCOMPARE(connectTo(name, &refused, &outcome), fromCa);
        if (fromCa) {
            QCOMPARE(outcome->kind, TrustOutcome::Kind::CaVerified);
            QVERIFY(connectTo(name, nullptr, &outcome));
            QCOMPARE(outcome->kind, TrustOutcome::Kind::CaVerified);
        } else {
            QVERIFY(refused);
            QCOMPARE(refused->why(), CertificateRefused::Why::ChangedCertificate);
        }
        QVERIFY(!proxy.sawLogin7());
        QVERIFY(!proxy.holdsPassword(Password));
    }

    // SQL Server 2000 has no TLS: no login goes to it until the operator allows that; then
    // it still connects, remembered as such, with the warning.
    void sqlServer2000StillConnects() {
        const auto server = startStandIn({}, "8.00.2039");
        testsupport::TdsProxy proxy(server->tdsPort());
        const QString name = QStringLiteral("127.0.0.1,%1").arg(proxy.port());
        std::optional<CertificateRefused> refused;
        QVERIFY(!connectTo(name, &refused));
        QVERIFY(refused);
        QCOMPARE(refused->why(), CertificateRefused::Why::Unencrypted);
        QCOMPARE(refused->server(), name);
        QVERIFY(!proxy.sawLogin7());
        const QString text = window::details::certificateRefused(*refused);
        QVERIFY2(text.startsWith(QStringLiteral("服务器 %1 不支持加密（TLS），登录时密码只能以"
                                                "可还原的形式发送。没有允许这样连接这台服务器，"
                                                "没有发送登录信息（密码）。")
                                     .arg(name)),
                 qPrintable(text));

        ServerTrust::allowUnencrypted(name, trust);
        std::optional<TrustOutcome> outcome;
        QVERIFY(connectTo(name, nullptr, &outcome));
        QCOMPARE(outcome->kind, TrustOutcome::Kind::NoTls);
        QVERIFY(!window::details::trustNote(*outcome).isEmpty());
        QVERIFY(connectTo(name));
        // What the capture holds without TLS, for the checks above that it holds nothing.
        const QString listing = QStringLiteral("sysdatabases");
        QVERIFY(proxy.captured().contains(
            QByteArray(reinterpret_cast<const char*>(listing.utf16()), listing.size() * 2)));
        QVERIFY(proxy.holdsPassword(Password));
    }

    // What lets a login carrying a password go to a server that offers no encryption: the
    // operator's answer recorded for that very server (where answers count), or the
    // settings' allowance. A record an older version wrote at first contact without asking
    // anybody ("none") allows nothing, nor does an answer for another port.
    void unencryptedAllowance_data() {
        QTest::addColumn<QString>("record"); // "answer", "answer elsewhere", "none", or empty
        QTest::addColumn<TrustSettings::Unencrypted>("setting");
        QTest::addColumn<bool>("connects");
        using U = TrustSettings::Unencrypted;
        QTest::newRow("nothing") << QString() << U::Remembered << false;
        QTest::newRow("remembered answer") << "answer" << U::Remembered << true;
        QTest::newRow("answer for another port") << "answer elsewhere" << U::Remembered << false;
        QTest::newRow("first contact of an older version") << "none" << U::Remembered << false;
        QTest::newRow("allowed") << QString() << U::Allowed << true;
        QTest::newRow("answers do not count") << "answer" << U::Refused << false;
    }
    void unencryptedAllowance() {
        QFETCH(QString, record);
        QFETCH(TrustSettings::Unencrypted, setting);
        QFETCH(bool, connects);
        const auto server = startStandIn({}, "8.00.2039");
        testsupport::TdsProxy proxy(server->tdsPort());
        const QString name = QStringLiteral("127.0.0.1,%1").arg(proxy.port());
        if (record == u"answer")
            ServerTrust::allowUnencrypted(name, trust);
        if (record == u"answer elsewhere")
            ServerTrust::allowUnencrypted(QStringLiteral("127.0.0.1,%1").arg(server->tdsPort()),
                                          trust);
        if (record == u"none") {
            QSettings older(dir.filePath(QStringLiteral("velkaro.conf")), QSettings::IniFormat);
            older.setValue(QStringLiteral("serverCertificates/%1/trust").arg(name),
                           QStringLiteral("none"));
        }
        trust.unencrypted = setting;
        std::optional<CertificateRefused> refused;
        std::optional<TrustOutcome> outcome;
        QCOMPARE(connectTo(name, &refused, &outcome), connects);
        QCOMPARE(proxy.sawLogin7(), connects);
        if (connects) {
            QCOMPARE(outcome->kind, TrustOutcome::Kind::NoTls);
            return;
        }
        QVERIFY(refused);
        QCOMPARE(refused->why(), CertificateRefused::Why::Unencrypted);
        QVERIFY(!proxy.holdsPassword(Password));
    }

    // A Windows login carries no password: a server without TLS is not asked about, and
    // nothing is recorded for it (a later login with a password is still asked about).
    void windowsLoginToServerWithoutTls() {
        const auto server = startStandIn({}, "8.00.2039");
        const QString name = QStringLiteral("127.0.0.1,%1").arg(server->tdsPort());
        trust.unencrypted = TrustSettings::Unencrypted::Refused;
        const TrustPlan plan =
            ServerTrust::plan(splitServer(name), trust, false, std::chrono::seconds(15));
        QCOMPARE(plan.outcome.kind, TrustOutcome::Kind::NoTls);
        QCOMPARE(plan.outcome.server, name);
        QVERIFY(!store->find(name));
        QVERIFY_THROWS_EXCEPTION(
            CertificateRefused,
            ServerTrust::plan(splitServer(name), trust, true, std::chrono::seconds(15)));
    }

    // A server allowed without TLS that later presents a certificate: that certificate is met
    // for the first time and pinned, and from then on a downgrade is refused.
    void rememberedWithoutTlsThenCertificate() {
        const auto server = startStandIn(certA);
        testsupport::TdsProxy proxy(server->tdsPort());
        proxy.setMode(testsupport::TdsProxy::Mode::Downgrade);
        const QString name = QStringLiteral("127.0.0.1,%1").arg(proxy.port());
        ServerTrust::allowUnencrypted(name, trust);
        std::optional<TrustOutcome> outcome;
        QVERIFY(connectTo(name, nullptr, &outcome));
        QCOMPARE(outcome->kind, TrustOutcome::Kind::NoTls);

        proxy.setMode(testsupport::TdsProxy::Mode::PassThrough);
        proxy.clearCapture();
        QVERIFY(connectTo(name, nullptr, &outcome));
        QCOMPARE(outcome->kind, TrustOutcome::Kind::FirstUse);
        QCOMPARE(outcome->certificate->fingerprint, fingerprintOf(certA.certificate));
        QVERIFY(!proxy.holdsPassword(Password));
        const std::optional<KnownServer> known = store->find(name);
        QVERIFY(known);
        QCOMPARE(known->trust, KnownServer::Trust::Pinned);
        QCOMPARE(known->certificate.fingerprint, fingerprintOf(certA.certificate));

        proxy.setMode(testsupport::TdsProxy::Mode::Downgrade);
        proxy.clearCapture();
        std::optional<CertificateRefused> refused;
        QVERIFY(!connectTo(name, &refused));
        QCOMPARE(refused->why(), CertificateRefused::Why::Downgrade);
        QVERIFY(!proxy.sawLogin7());
    }
};

QTEST_GUILESS_MAIN(TestServerTrust)
#include "tst_servertrust.moc"
