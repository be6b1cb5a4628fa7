#include "app/VelkaroApplication.h"
#include "serveraccess/Connection.h"
#include "serveraccess/OdbcEnvironment.h"
#include "serveraccess/RememberedServers.h"
#include "standin/StandIn.h"
#include "testsupport/PrivateNetwork.h"
#include "testsupport/RecordingServices.h"
#include "testsupport/ScriptedBrowser.h"
#include "testsupport/WindowFixture.h"
#include "window/DropDownComboBox.h"
#include "window/ServerComboBox.h"
#include "window/UntMain.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>
#include <optional>

namespace {

QString networkProblem; // why the private network namespace could not be made

const char* const Scenario = R"({
    "server": {"host": "localhost", "instance": "TESTINST", "version": "10.50.6000.34"},
    "logins": [{"name": "sa", "password": "pw"}],
    "databases": [{"name": "Sales", "dbid": 5, "tables": ["Orders"]}]})";

} // namespace

// The program's own discovery target is this machine's SQL Server Browser on UDP 1434,
// and FreeTDS finds a named instance's port there too. This runs in a network namespace
// of its own, so that port is this test's alone.
class TestLocalBrowser : public QObject {
    Q_OBJECT

    testsupport::RecordingMessageBoxes boxes;
    testsupport::RecordingUrlOpener opener;

  private slots:
    void initTestCase() {
        if (!networkProblem.isEmpty())
            QSKIP(qPrintable(networkProblem));
        static_cast<VelkaroApplication*>(qApp)->setMessageBoxes(&boxes);
    }
    void init() { boxes.shown.clear(); }

    // With the stand-in's browser there, the window offers the instance, and the name it
    // offers leads to the server.
    void discoveredInstanceConnects() {
        standin::Options options;
        options.browser = standin::Endpoint{"127.0.0.1", 1434};
        standin::StandIn server(Scenario, options);
        server.start();
        serveraccess::OdbcEnvironment odbc;
        window::TFrmMain w(window::FrmMainServices{&boxes, &opener});
        QVERIFY(testsupport::waitForDiscovery(w));
        QCOMPARE(testsupport::listedServers(w), QStringList{"localhost\\TESTINST"});
        QCOMPARE(w.CmbServer->currentIndex(), 0);
        QCOMPARE(w.CmbServer->currentText(), QStringLiteral("localhost\\TESTINST"));

        w.EdtPwd->setText(QStringLiteral("pw"));
        w.CmbDbDropDown();
        QVERIFY(boxes.shown.isEmpty());
        QCOMPARE(w.CmbDb->count(), 5);
        QVERIFY(w.connection()->connected());
        const auto first = nlohmann::json::parse(server.logLines().front());
        QCOMPARE(first["event"].get<std::string>(), std::string("login"));
        QCOMPARE(first["ok"].get<bool>(), true);
    }

    // A default instance: typed bare (as SQL Server users do) or as discovery lists it,
    // the name leads to TCP port 1433.
    void defaultInstanceOnPort1433() {
        standin::Options options;
        options.listen = standin::Endpoint{"127.0.0.1", 1433};
        options.browser = standin::Endpoint{"127.0.0.1", 1434};
        standin::StandIn server(
            R"({"server": {"host": "localhost", "instance": "MSSQLSERVER"},
                "logins": [{"name": "sa", "password": "pw"}],
                "databases": [{"name": "Sales", "dbid": 5, "tables": ["Orders"]}]})",
            options);
        server.start();
        serveraccess::OdbcEnvironment odbc;
        window::TFrmMain w(window::FrmMainServices{&boxes, &opener});
        QVERIFY(testsupport::waitForDiscovery(w));
        QCOMPARE(testsupport::listedServers(w), QStringList{"localhost"});
        for (const QString& typed : {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                                     QStringLiteral("(local)"), QStringLiteral(".")}) {
            w.CmbServer->setEditText(typed);
            w.EdtPwd->setText(QStringLiteral("pw"));
            w.CmbDbDropDown();
            QVERIFY2(boxes.shown.isEmpty(), qPrintable(typed));
            QCOMPARE(w.CmbDb->count(), 5);
        }
        const auto logins = server.logLines();
        QCOMPARE(logins.size(), size_t(8)); // four logins, each with its list
    }

    // A named instance used before is listed after a restart and asked for by name, and
    // still reached after it moved to another port.
    void rememberedInstanceThatMoved() {
        QTemporaryDir settings;
        const QString file = settings.filePath(QStringLiteral("velkaro.conf"));
        serveraccess::OdbcEnvironment odbc;
        auto browserFor = [](const standin::StandIn& server) {
            return std::make_unique<testsupport::ScriptedBrowser>(
                QList<QByteArray>{
                    testsupport::ScriptedBrowser::response(testsupport::ScriptedBrowser::instance(
                        "localhost", "TESTINST", server.tdsPort()))},
                std::chrono::milliseconds(0), quint16(1434));
        };
        auto before = std::make_unique<standin::StandIn>(Scenario, standin::Options{});
        before->start();
        {
            auto browser = browserFor(*before);
            serveraccess::RememberedServers remembered(file);
            window::FrmMainServices services{&boxes, &opener, {}};
            services.rememberedServers = &remembered;
            window::TFrmMain w(std::move(services));
            w.CmbServer->setEditText(QStringLiteral("localhost\\TESTINST"));
            w.EdtPwd->setText(QStringLiteral("pw"));
            w.CmbDbDropDown();
            QVERIFY(boxes.shown.isEmpty());
        }

        standin::StandIn moved(Scenario, standin::Options{});
        moved.start(); // while the old port is still taken
        QVERIFY(moved.tdsPort() != before->tdsPort());
        before.reset();
        auto browser = browserFor(moved);
        serveraccess::RememberedServers remembered(file);
        window::FrmMainServices services{&boxes, &opener, {}};
        services.rememberedServers = &remembered;
        window::TFrmMain w(std::move(services));
        QCOMPARE(testsupport::listedServers(w), QStringList{"localhost\\TESTINST"});
        QVERIFY(testsupport::waitForDiscovery(w));
        QCOMPARE(browser->received(), QList<QByteArray>{QByteArray("\x04TESTINST\x00", 10)});
        QCOMPARE(testsupport::listedServers(w), QStringList{"localhost\\TESTINST"});
        w.EdtPwd->setText(QStringLiteral("pw"));
        w.CmbDbDropDown();
        QVERIFY(boxes.shown.isEmpty());
        QVERIFY(w.connection()->connected());
        const auto login = nlohmann::json::parse(moved.logLines().front());
        QCOMPARE(login["ok"].get<bool>(), true);
    }
};

int main(int argc, char** argv) {
    networkProblem = testsupport::enterPrivateNetwork(); // before Qt starts any thread
    QStandardPaths::setTestModeEnabled(true);
    VelkaroApplication app(argc, argv);
    TestLocalBrowser test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_localbrowser.moc"
