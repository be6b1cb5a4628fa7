// Logins against endpoints that are no SQL Server, or one that stalls, through the real
// window and the real driver: each ends in "数据库连接失败!" within the login's limit, says
// why, speaks TDS 7 only whatever the driver's configuration asks for, and never lets the
// password reach the other end in clear. Every endpoint and configuration runs in a child
// process of its own, all at once, so the suite waits for the limit once.

#include "serveraccess/Connection.h"
#include "serveraccess/ConnectionSetup.h"
#include "serveraccess/OdbcEnvironment.h"
#include "standin/StandIn.h"
#include "testsupport/HostileEndpoint.h"
#include "testsupport/RecordingServices.h"
#include "window/DropDownComboBox.h"
#include "window/ServerComboBox.h"
#include "window/Texts.h"
#include "window/UntMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <unistd.h>

using Behaviour = testsupport::HostileEndpoint::Behaviour;

namespace {

const QString Password = QStringLiteral("Sekret-Pw-4711");
constexpr qint64 LimitMs = 15000;
constexpr qint64 MarginMs = 2500;

struct Row {
    const char* tag;
    Behaviour behaviour;
    const char* reason; // in the details; one of several separated by "|"
};

const Row Rows[] = {
    // The tool's own limit ("登录超时") or the driver's, in plain words ("连接超时").
    {"silent", Behaviour::Silent, "超时"},
    {"prelogin-then-stall", Behaviour::PreloginThenStall, "超时"},
    {"tls-stall", Behaviour::TlsStall, "超时"},
    {"garbage", Behaviour::Garbage, "驱动程序或服务器的原话|登录超时"},
    {"close-at-once", Behaviour::CloseAtOnce, "没有连上服务器"},
    {"web-server", Behaviour::WebServer, "驱动程序或服务器的原话"},
};

// The driver's own configuration asking for an old protocol (its "auto" falls back to 5.0).
const char* const Configurations[] = {"stock", "tdsver-5.0", "freetds.conf-5.0"};

bool inChild() {
    return qEnvironmentVariableIsSet("VELKARO_ENDPOINT_CHILD");
}

} // namespace

class TestHostileEndpoints : public QObject {
    Q_OBJECT
  private slots:
    void everyEndpointEndsInTime();
    void endpoint_data();
    void endpoint();
    void traceHoldsNoPassword();
    void tracedLogin_data();
    void tracedLogin();
};

void TestHostileEndpoints::everyEndpointEndsInTime() {
    if (inChild())
        QSKIP("the child runs one endpoint");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString conf = dir.filePath(QStringLiteral("freetds.conf"));
    {
        QFile f(conf);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[global]\n\ttds version = 5.0\n[127.0.0.1]\n\thost = 127.0.0.1\n"
                "\ttds version = 5.0\n");
    }
    struct Child {
        QString name;
        std::unique_ptr<QProcess> process;
    };
    std::vector<Child> children;
    for (const char* configuration : Configurations) {
        for (const Row& row : Rows) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("VELKARO_ENDPOINT_CHILD"), QStringLiteral("1"));
            if (qstrcmp(configuration, "tdsver-5.0") == 0)
                env.insert(QStringLiteral("TDSVER"), QStringLiteral("5.0"));
            if (qstrcmp(configuration, "freetds.conf-5.0") == 0)
                env.insert(QStringLiteral("FREETDSCONF"), conf);
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(env);
            process->setProcessChannelMode(QProcess::MergedChannels);
            process->start(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("endpoint:%1").arg(QLatin1String(row.tag))});
            children.push_back({QStringLiteral("%1 / %2").arg(QLatin1String(configuration),
                                                              QLatin1String(row.tag)),
                                std::move(process)});
        }
    }
    QStringList failures;
    for (Child& c : children) {
        if (!c.process->waitForFinished(90000))
            c.process->kill();
        c.process->waitForFinished();
        if (c.process->exitStatus() != QProcess::NormalExit || c.process->exitCode() != 0)
            failures << c.name + u'\n' + QString::fromUtf8(c.process->readAll());
    }
    if (!failures.isEmpty())
        QFAIL(qPrintable(failures.join(QStringLiteral("\n----\n"))));
}

void TestHostileEndpoints::endpoint_data() {
    QTest::addColumn<int>("row");
    for (int i = 0; i < int(std::size(Rows)); ++i)
        QTest::newRow(Rows[i].tag) << i;
}

void TestHostileEndpoints::endpoint() {
    if (!inChild())
        QSKIP("run by everyEndpointEndsInTime, each in a child process");
    QFETCH(int, row);
    const Row& r = Rows[row];
    serveraccess::OdbcEnvironment odbc;
    testsupport::HostileEndpoint listener(r.behaviour);
    QVERIFY(listener.port() != 0);
    testsupport::RecordingMessageBoxes boxes;
    testsupport::RecordingUrlOpener opener;
    window::TFrmMain window(window::FrmMainServices{&boxes, &opener, {}});
    window.show();
    window.CmbServer->setEditText(QStringLiteral("127.0.0.1,%1").arg(listener.port()));
    window.EdtPwd->setText(Password);

    QElapsedTimer clock;
    qint64 shownAfter = -1;
    boxes.onShow = [&] { shownAfter = clock.elapsed(); };
    clock.start();
    window.CmbDb->showPopup(); // opens the list as the operator does; returns once it is over
    window.CmbDb->hidePopup();
    QTRY_VERIFY_WITH_TIMEOUT(shownAfter >= 0, int(LimitMs + MarginMs));

    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].text, window::texts::ConnectFailed);
    QVERIFY2(shownAfter <= LimitMs + MarginMs, qPrintable(QString::number(shownAfter)));
    const QStringList reasons = QString::fromUtf8(r.reason).split(u'|');
    QVERIFY2(
        std::any_of(reasons.begin(), reasons.end(),
                    [&](const QString& reason) { return boxes.shown[0].details.contains(reason); }),
        qPrintable(boxes.shown[0].details));
    QCOMPARE(window.CmbDb->count(), 0);

    // Whatever the driver sends after the window gave up counts too.
    QTest::qWait(2000);
    const std::vector<QByteArray> received = listener.received();
    QVERIFY(!received.empty());
    for (const QByteArray& bytes : received) {
        // TDS 7 opens with PRELOGIN; a TDS 4.2 or 5.0 login would open with 0x02.
        if (!bytes.isEmpty())
            QCOMPARE(quint8(bytes[0]), quint8(0x12));
        for (const QByteArray& form : testsupport::HostileEndpoint::passwordForms(Password))
            QVERIFY2(!bytes.contains(form), qPrintable(bytes.toHex()));
    }
}

// unixODBC's trace, as an administrator turns it on in odbcinst.ini, while logins with
// passwords that a connection string could only carry braced succeed.
void TestHostileEndpoints::traceHoldsNoPassword() {
    if (inChild())
        QSKIP("the child runs the traced logins");
    QFile system(QStringLiteral("/etc/odbcinst.ini"));
    if (!system.open(QIODevice::ReadOnly))
        QSKIP("no system odbcinst.ini to register the driver from");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString trace = dir.filePath(QStringLiteral("trace.log"));
    {
        QFile f(dir.filePath(QStringLiteral("odbcinst.ini")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[ODBC]\nTrace=Yes\nTraceFile=" + QFile::encodeName(trace) + "\n\n" +
                system.readAll());
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELKARO_ENDPOINT_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("ODBCSYSINI"), dir.path());
    env.insert(QStringLiteral("VELKARO_TRACE_FILE"), trace);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("tracedLogin")});
    QVERIFY(child.waitForFinished(120000));
    QVERIFY2(child.exitCode() == 0, child.readAll().constData());
}

void TestHostileEndpoints::tracedLogin_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("parts"); // none may appear in the trace
    QTest::newRow("semicolon") << QStringLiteral("Qx7;Lm9Rt5")
                               << QStringList{QStringLiteral("Qx7"), QStringLiteral("Lm9"),
                                              QStringLiteral("Rt5")};
    QTest::newRow("brace-semicolon")
        << QStringLiteral("Kp4};Vn8;Hj2")
        << QStringList{QStringLiteral("Kp4"), QStringLiteral("Vn8"), QStringLiteral("Hj2")};
    QTest::newRow("bracket") << QStringLiteral("Dw3]Fy6Gs1")
                             << QStringList{QStringLiteral("Dw3"), QStringLiteral("Fy6"),
                                            QStringLiteral("Gs1")};
    QTest::newRow("plain") << QStringLiteral("Bc5Nq8Zt2")
                           << QStringList{QStringLiteral("Bc5Nq8Zt2")};
}

void TestHostileEndpoints::tracedLogin() {
    if (!inChild() || !qEnvironmentVariableIsSet("VELKARO_TRACE_FILE"))
        QSKIP("run by traceHoldsNoPassword in a child process");
    QFETCH(QString, password);
    QFETCH(QStringList, parts);
    nlohmann::json scenario;
    scenario["logins"] = {{{"name", "sa"}, {"password", password.toStdString()}}};
    scenario["databases"] = nlohmann::json::array();
    serveraccess::OdbcEnvironment odbc;
    standin::StandIn server(scenario.dump(), {});
    server.start();
    {
        serveraccess::Connection connection;
        serveraccess::openWith(connection,
                               serveraccess::sqlAuthConnectionString(
                                   QStringLiteral("127.0.0.1,%1").arg(server.tdsPort()),
                                   QStringLiteral("master"), QStringLiteral("sa"), password));
        QVERIFY(connection.connected());
    }
    QFile trace(qEnvironmentVariable("VELKARO_TRACE_FILE"));
    QVERIFY(trace.open(QIODevice::ReadOnly));
    const QByteArray text = trace.readAll();
    QVERIFY(text.contains("SQLConnect") || text.contains("SQLDriverConnect"));
    for (const QString& part : parts)
        QVERIFY2(!text.contains(part.toUtf8()), qPrintable(part));
}

// As the program itself: a login given up on may still be inside the driver (in its TLS
// library, say) when the child is done, so it leaves without running the libraries'
// exit handlers under that thread's feet.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TestHostileEndpoints test;
    const int result = QTest::qExec(&test, argc, argv);
    if (!inChild())
        return result;
    std::fflush(nullptr);
    ::_exit(result);
}
#include "tst_hostileendpoints.moc"
