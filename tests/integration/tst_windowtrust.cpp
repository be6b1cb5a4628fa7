// A server's certificate through the real window: the first connection pins it, another
// certificate on the same address is refused with both fingerprints in the message's
// details, and once accepted the list opens again.

#include "app/VelkaroApplication.h"
#include "operations/BackgroundTask.h"
#include "serveraccess/ServerCertificate.h"
#include "serveraccess/ServerCertificates.h"
#include "serveraccess/ServerTrust.h"
#include "testsupport/TdsProxy.h"
#include "testsupport/TestCertificates.h"
#include "testsupport/WindowFixture.h"
#include "window/DropDownComboBox.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using nlohmann::json;

namespace {

const char* const Password = "Very-secret-9";

std::string scenario(const testsupport::CertificateFiles& files) {
    return json{{"server",
                 {{"version", "15.0.2000.5"},
                  {"certificate", files.certificate.toStdString()},
                  {"key", files.key.toStdString()}}},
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

} // namespace

class TestWindowTrust : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    testsupport::WindowFixture f;

  private slots:
    void changedCertificateIsRefusedUntilAccepted() {
        static_cast<VelkaroApplication*>(qApp)->setMessageBoxes(&f.boxes);
        serveraccess::ServerCertificates store(dir.filePath(QStringLiteral("velkaro.conf")));
        serveraccess::ServerTrust::setStore(&store);
        const testsupport::CertificateFiles a =
            testsupport::selfSignedCertificate(dir.path(), QStringLiteral("A"), {});
        const testsupport::CertificateFiles b =
            testsupport::selfSignedCertificate(dir.path(), QStringLiteral("B"), {});
        standin::StandIn other(scenario(b), {});
        other.start();
        f.start(scenario(a));
        testsupport::TdsProxy proxy(f.server->tdsPort());
        const QString name = QStringLiteral("127.0.0.1,%1").arg(proxy.port());

        f.connectAs(name, QString::fromLatin1(Password));
        QVERIFY(f.boxes.shown.isEmpty());
        QVERIFY(f.window->CmbDb->findText(QStringLiteral("Sales")) >= 0);

        proxy.setServerPort(other.tdsPort());
        proxy.clearCapture();
        f.connectAs(name, QString::fromLatin1(Password));
        QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("inform:数据库连接失败!")});
        const QString details = f.boxes.shown.first().details;
        QVERIFY2(details.contains(fingerprintOf(a.certificate)), qPrintable(details));
        QVERIFY2(details.contains(fingerprintOf(b.certificate)), qPrintable(details));
        QVERIFY(!proxy.sawLogin7());
        QCOMPARE(f.window->CmbDb->count(), 0);

        serveraccess::ServerTrust::acceptCertificate(name, fingerprintOf(b.certificate));
        f.boxes.shown.clear();
        f.connectAs(name, QString::fromLatin1(Password));
        QVERIFY(f.boxes.shown.isEmpty());
        QVERIFY(f.window->CmbDb->findText(QStringLiteral("Sales")) >= 0);

        f.stop();
        operations::BackgroundTask::waitForAll();
        serveraccess::ServerTrust::setStore(nullptr);
    }
};

int main(int argc, char** argv) {
    VelkaroApplication app(argc, argv);
    TestWindowTrust test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_windowtrust.moc"
