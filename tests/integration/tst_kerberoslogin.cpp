#include "app/VelkaroApplication.h"
#include "operations/RepairHistory.h"
#include "serveraccess/OdbcEnvironment.h"
#include "standin/StandIn.h"
#include "testsupport/ExpectedStatements.h"
#include "testsupport/KdcFixture.h"
#include "testsupport/PrivateNetwork.h"
#include "testsupport/RawTdsClient.h"
#include "testsupport/RecordingServices.h"
#include "window/DropDownComboBox.h"
#include "window/ServerComboBox.h"
#include "window/UntMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

using nlohmann::json;

namespace {

QString networkProblem; // why the private network namespace could not be made

const QString User = QStringLiteral("alice");
const QString Login = QStringLiteral("VELKARO\\alice");
constexpr quint16 Port = 1433; // the namespace is the test's own
constexpr int ServerMajor = 10;

enum class Mapping { Mapped, Unmapped, WrongKeytab };

// A client's first token, made the way FreeTDS makes it but with the mechanism given.
class Initiator {
  public:
    Initiator(const QString& spn, gss_OID mech) : mech_(mech) {
        const QByteArray text = spn.toUtf8();
        gss_buffer_desc name{size_t(text.size()), const_cast<char*>(text.constData())};
        OM_uint32 minor = 0;
        gss_import_name(&minor, &name, GSS_KRB5_NT_PRINCIPAL_NAME, &target_);
    }
    ~Initiator() {
        OM_uint32 minor = 0;
        gss_delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
        gss_release_name(&minor, &target_);
    }
    // One call of gss_init_sec_context: the server's token in (none at first), ours out.
    OM_uint32 step(const QByteArray& in, QByteArray& out) {
        gss_buffer_desc input{size_t(in.size()), const_cast<char*>(in.constData())};
        gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
        OM_uint32 minor = 0;
        const OM_uint32 major = gss_init_sec_context(
            &minor, GSS_C_NO_CREDENTIAL, &context_, target_, mech_,
            GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG | GSS_C_INTEG_FLAG, 0, GSS_C_NO_CHANNEL_BINDINGS,
            in.isEmpty() ? GSS_C_NO_BUFFER : &input, nullptr, &output, nullptr, nullptr);
        out = QByteArray(static_cast<const char*>(output.value), qsizetype(output.length));
        gss_release_buffer(&minor, &output);
        return major;
    }

  private:
    gss_OID mech_;
    gss_name_t target_ = GSS_C_NO_NAME;
    gss_ctx_id_t context_ = GSS_C_NO_CONTEXT;
};

bool portOpen(quint16 port) {
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), port);
    return probe.waitForConnected(1000);
}

} // namespace

// Windows authentication end to end: a real MIT KDC, the stand-in taking integrated
// logins, and the real window and FreeTDS driver, all in a network namespace of the test's
// own (port 88 and 1433 are fixed, and nothing may reach a real network).
class TestKerberosLogin : public QObject {
    Q_OBJECT

    testsupport::RecordingMessageBoxes boxes;
    testsupport::RecordingUrlOpener opener;
    std::unique_ptr<testsupport::KdcFixture> kdc;
    QString otherKeytab; // holds a key, but not the server's
    std::optional<serveraccess::OdbcEnvironment> odbc;
    std::unique_ptr<standin::StandIn> server;
    std::unique_ptr<window::TFrmMain> w;

    void startServer(Mapping mapping) {
        json logins = json::array();
        if (mapping != Mapping::Unmapped)
            logins.push_back(Login.toStdString());
        const QString keytab = mapping == Mapping::WrongKeytab ? otherKeytab : kdc->keytab();
        const json scenario = {
            {"server", {{"host", "KRBHOST"}, {"version", "10.50.6000.34"}}},
            {"kerberos", {{"keytab", keytab.toStdString()}, {"windows_logins", logins}}},
            {"databases", {{{"name", "Sales"}, {"tables", {"Orders", "Customers"}}}}}};
        standin::Options options;
        options.listen = {"127.0.0.1", Port};
        server = std::make_unique<standin::StandIn>(scenario.dump(), options);
        server->start();
    }
    std::vector<json> log(const char* event = nullptr) const {
        std::vector<json> entries;
        for (const std::string& line : server->logLines()) {
            const json e = json::parse(line);
            if (!event || e.value("event", "") == event)
                entries.push_back(e);
        }
        return entries;
    }
    // Windows authentication, then the database list opened as the operator does.
    void openListAs(const QString& typedServer) {
        w->CmbServer->setEditText(typedServer);
        QTest::mouseClick(w->rdo1, Qt::LeftButton);
        QVERIFY(w->rdo1->isChecked());
        w->CmbDb->showPopup();
        w->CmbDb->hidePopup();
    }

  private slots:
    void initTestCase() {
        if (!networkProblem.isEmpty())
            QSKIP(qPrintable(networkProblem));
        static_cast<VelkaroApplication*>(qApp)->setMessageBoxes(&boxes);
        kdc = std::make_unique<testsupport::KdcFixture>();
        QVERIFY2(kdc->start(), qPrintable(kdc->error()));
        QVERIFY2(kdc->addUser(User), qPrintable(kdc->error()));
        for (const QString& spn :
             testsupport::KdcFixture::sqlServerPrincipals(QStringLiteral("localhost"), Port))
            QVERIFY2(kdc->addService(spn, kdc->keytab()), qPrintable(kdc->error()));
        otherKeytab = kdc->dir() + QStringLiteral("/other.keytab");
        QVERIFY2(kdc->addService(QStringLiteral("MSSQLSvc/elsewhere:1433"), otherKeytab),
                 qPrintable(kdc->error()));
    }
    void init() {
        boxes.shown.clear();
        odbc.emplace();
        w = std::make_unique<window::TFrmMain>(window::FrmMainServices{&boxes, &opener, {}});
        w->show();
    }
    void cleanup() {
        w.reset();
        server.reset();
        odbc.reset();
    }

    void listsAndRepairsWithATicket() {
        QVERIFY2(kdc->kinit(User), qPrintable(kdc->error()));
        startServer(Mapping::Mapped);
        openListAs(QStringLiteral("localhost,%1").arg(Port));
        QVERIFY2(boxes.shown.isEmpty(),
                 qPrintable(boxes.shown.value(0).details +
                            QString::fromStdString(server->logLines().back())));
        QCOMPARE(w->CmbDb->count(), 5);
        QCOMPARE(w->CmbDb->itemText(4), QStringLiteral("Sales"));
        const auto logins = log("login");
        QCOMPARE(logins.size(), size_t(1));
        QCOMPARE(logins[0]["integrated"].get<bool>(), true);
        QCOMPARE(logins[0]["ok"].get<bool>(), true);
        QCOMPARE(QString::fromStdString(logins[0]["user"].get<std::string>()), Login);
        QCOMPARE(QString::fromStdString(logins[0]["principal"].get<std::string>()),
                 kdc->principal(User));

        w->CmbDb->setCurrentIndex(4);
        const size_t before = log().size();
        const QString historyPath = operations::RepairHistory().path();
        QFile::remove(historyPath);
        const QByteArray user = qgetenv("USER");
        qputenv("USER", "someone-else"); // what this machine calls its user is not the login
        QTest::mouseClick(w->BtnOk, Qt::LeftButton);
        qputenv("USER", user);
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("inform:数据库修复完成!")});
        // On the run's connection (the progress reader has one of its own): who the server
        // saw is asked first, then the repair.
        QStringList sent;
        const auto entries = log();
        QVERIFY(entries.size() > before && entries[before].contains("sql"));
        const json conn = entries[before]["conn"];
        for (size_t i = before; i < entries.size(); ++i)
            if (entries[i].contains("sql") && entries[i]["conn"] == conn)
                sent << QString::fromStdString(entries[i]["sql"].get<std::string>());
        QCOMPARE(sent, QStringList{QStringLiteral("SELECT SUSER_SNAME() AS LoginName")} +
                           testsupport::expectedRepair(QStringLiteral("Sales"), ServerMajor));
        // Both records of the run name the Windows login the server accepted.
        QFile history(historyPath);
        QVERIFY(history.open(QIODevice::ReadOnly));
        QStringList events;
        for (const QByteArray& line : history.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            const json record = json::parse(line.toStdString());
            events << QString::fromStdString(record.value("event", ""));
            QCOMPARE(QString::fromStdString(record.value("login", "")), Login);
        }
        QCOMPARE(events, (QStringList{QStringLiteral("started"), QStringLiteral("finished")}));
    }

    // Nothing the server can see tells these apart: the driver never sends a login for the
    // first three. Each must still say its own reason.
    void failuresSayWhy_data() {
        QTest::addColumn<QString>("ticket"); // none, expired, valid
        QTest::addColumn<QString>("typedHost");
        QTest::addColumn<int>("mapping");
        QTest::addColumn<QStringList>("details");
        QTest::addColumn<QString>("serverLog"); // what the refused login event holds, if any
        QTest::newRow("no ticket")
            << "none"
            << "localhost" << int(Mapping::Mapped)
            << QStringList{QStringLiteral("没有 Kerberos 票据"), "kinit"} << "";
        QTest::newRow("expired ticket") << "expired"
                                        << "localhost" << int(Mapping::Mapped)
                                        << QStringList{QStringLiteral("票据已过期"), "kinit"} << "";
        QTest::newRow("service principal unknown to the KDC")
            << "valid"
            << "127.0.0.1" << int(Mapping::Mapped)
            << QStringList{QStringLiteral("不认识"), "MSSQLSvc/127.0.0.1:1433"} << "";
        QTest::newRow("principal without a login on the server")
            << "valid"
            << "localhost" << int(Mapping::Unmapped)
            << QStringList{QStringLiteral("没有这个账户的登录名"), "VELKARO\\alice",
                           "Login failed for user 'VELKARO\\alice'."}
            << "alice@VELKARO.TEST";
        QTest::newRow("ticket the server cannot decrypt")
            << "valid"
            << "localhost" << int(Mapping::WrongKeytab)
            << QStringList{QStringLiteral("服务器没有接受"), "trusted SQL Server connection"}
            << "not found in keytab";
    }
    void failuresSayWhy() {
        QFETCH(QString, ticket);
        QFETCH(QString, typedHost);
        QFETCH(int, mapping);
        QFETCH(QStringList, details);
        QFETCH(QString, serverLog);
        kdc->destroyCache();
        if (ticket == "valid")
            QVERIFY2(kdc->kinit(User), qPrintable(kdc->error()));
        else if (ticket == "expired")
            QVERIFY2(kdc->kinitExpired(User), qPrintable(kdc->error()));
        startServer(Mapping(mapping));

        QElapsedTimer elapsed;
        elapsed.start();
        openListAs(typedHost + u',' + QString::number(Port));
        // A hang would end in the connect time limit, whose details say so instead.
        qInfo("failed after %lld ms", elapsed.elapsed());
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("inform:数据库连接失败!")});
        const QString shown = boxes.shown.first().details;
        for (const QString& part : details)
            QVERIFY2(shown.contains(part), qPrintable(shown));
        QCOMPARE(w->CmbDb->count(), 0);

        const auto logins = log("login");
        QCOMPARE(logins.size(), size_t(serverLog.isEmpty() ? 0 : 1));
        for (const json& l : logins) {
            QCOMPARE(l["integrated"].get<bool>(), true);
            QCOMPARE(l["ok"].get<bool>(), false);
            QVERIFY2(QString::fromStdString(l.dump()).contains(serverLog), l.dump().c_str());
        }
    }

    // A client that wraps its token in SPNEGO, as Windows clients do: the server's answer
    // comes first in the login reply, and the client accepts it.
    void spnegoTokenOnTheWire() {
        QVERIFY2(kdc->kinit(User), qPrintable(kdc->error()));
        startServer(Mapping::Mapped);
        static gss_OID_desc spnego{6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
        Initiator client(QStringLiteral("MSSQLSvc/localhost:%1").arg(Port), &spnego);
        QByteArray token;
        QCOMPARE(client.step({}, token), OM_uint32(GSS_S_CONTINUE_NEEDED));
        testsupport::RawTdsClient raw(Port);
        QVERIFY(raw.send(testsupport::RawTdsClient::prelogin()));
        QVERIFY(!raw.readReply().isEmpty());
        QVERIFY(
            raw.send(testsupport::RawTdsClient::login7("", "", "master", true, 0x74000004, token)));
        const QByteArray reply = raw.readReply();
        const auto tokens = testsupport::RawTdsClient::tokens(reply);
        QVERIFY(tokens.size() > 2);
        QCOMPARE(tokens.first().type, quint8(0xED));
        QVERIFY(std::any_of(tokens.begin(), tokens.end(),
                            [](const testsupport::RawToken& t) { return t.type == 0xAD; }));
        const int length = quint8(reply[1]) | (quint8(reply[2]) << 8);
        QByteArray none;
        QCOMPARE(client.step(reply.mid(3, length), none), OM_uint32(GSS_S_COMPLETE));
        QCOMPARE(QString::fromStdString(log("login").at(0)["principal"].get<std::string>()),
                 kdc->principal(User));
    }

    // Last: the realm goes with everything it started.
    void fixtureLeavesNothingBehind() {
        const qint64 pid = kdc->kdcProcessId();
        const QString dir = kdc->dir();
        QVERIFY(pid > 0 && portOpen(88));
        kdc.reset();
        QVERIFY(::kill(pid_t(pid), 0) != 0 && errno == ESRCH);
        QVERIFY(!portOpen(88));
        QVERIFY(!QDir(dir).exists());
    }
};

int main(int argc, char** argv) {
    networkProblem = testsupport::enterPrivateNetwork(); // before Qt starts any thread
    QStandardPaths::setTestModeEnabled(true);
    VelkaroApplication app(argc, argv);
    TestKerberosLogin test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_kerberoslogin.moc"
