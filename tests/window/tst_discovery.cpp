#include "app/VelkaroApplication.h"
#include "serveraccess/Connection.h"
#include "serveraccess/OdbcEnvironment.h"
#include "serveraccess/RememberedServers.h"
#include "standin/StandIn.h"
#include "testsupport/RecordingServices.h"
#include "testsupport/ScriptedBrowser.h"
#include "testsupport/WindowFixture.h"
#include "window/DropDownComboBox.h"
#include "window/ServerComboBox.h"
#include "window/UntMain.h"

#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using serveraccess::Authentication;

// What server discovery puts into CmbServer while the window is open, for the answers the
// browsers around it give, and the servers the window remembers between runs. Everything
// here asks browsers on 127.0.0.1 one by one; nothing broadcasts.
class TestDiscovery : public QObject {
    Q_OBJECT

    testsupport::RecordingMessageBoxes boxes;
    testsupport::RecordingUrlOpener opener;
    std::optional<serveraccess::OdbcEnvironment> odbc;
    std::unique_ptr<QTemporaryDir> settingsDir;

    using Browsers = std::vector<std::unique_ptr<testsupport::ScriptedBrowser>>;

    static serveraccess::SsrpTarget target(quint16 port) {
        return {QStringLiteral("127.0.0.1"), port, QString()};
    }
    static QByteArray answer(const QByteArray& host, const QByteArray& instance, int port = 1433) {
        return testsupport::ScriptedBrowser::response(
            testsupport::ScriptedBrowser::instance(host, instance, port));
    }
    QString settingsFile() const { return settingsDir->filePath(QStringLiteral("velkaro.conf")); }
    window::FrmMainServices services(std::vector<serveraccess::SsrpTarget> targets,
                                     serveraccess::RememberedServers* remembered = nullptr,
                                     quint16 browserPort = 1434) {
        window::FrmMainServices s{&boxes, &opener, std::move(targets)};
        s.rememberedServers = remembered;
        s.browserPort = browserPort;
        return s;
    }

  private slots:
    void initTestCase() { static_cast<VelkaroApplication*>(qApp)->setMessageBoxes(&boxes); }
    void init() {
        boxes.shown.clear();
        odbc.emplace();
        settingsDir = std::make_unique<QTemporaryDir>();
    }
    void cleanup() {
        odbc.reset();
        settingsDir.reset();
    }

    void discovered_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one default instance") << "one" << QStringList{"HOSTA"};
        QTest::newRow("several instances in one answer")
            << "several" << QStringList{"HOSTA", "HOSTA\\SQLEXPRESS", "HOSTA\\REPORTS"};
        QTest::newRow("several targets, in the order they answered")
            << "two targets" << QStringList{"HOSTB\\INST", "HOSTA"};
        QTest::newRow("a silent target") << "silent" << QStringList{"HOSTA"};
        QTest::newRow("a refused target") << "refused" << QStringList{"HOSTA"};
        QTest::newRow("a malformed answer") << "malformed" << QStringList{"HOSTA"};
        QTest::newRow("the same name twice") << "repeat" << QStringList{"HOSTA", "HOSTB"};
        QTest::newRow("a Chinese name in GBK") << "gbk" << QStringList{"数据库\\测试"};
        QTest::newRow("nothing found") << "none" << QStringList{};
        QTest::newRow("no browser at all") << "nobody" << QStringList{};
    }
    void discovered() {
        QFETCH(QString, setup);
        QFETCH(QStringList, expected);
        const QByteArray hostA = testsupport::ScriptedBrowser::instance("HOSTA", "MSSQLSERVER");
        Browsers browsers;
        std::vector<serveraccess::SsrpTarget> targets;
        auto add = [&](QList<QByteArray> answers, std::chrono::milliseconds delay = 0ms) {
            browsers.push_back(
                std::make_unique<testsupport::ScriptedBrowser>(std::move(answers), delay));
            targets.push_back(target(browsers.back()->port()));
        };
        if (setup == "one") {
            add({testsupport::ScriptedBrowser::response(hostA)});
        } else if (setup == "several") {
            add({testsupport::ScriptedBrowser::response(
                hostA + testsupport::ScriptedBrowser::instance("HOSTA", "SQLEXPRESS", 50001) +
                testsupport::ScriptedBrowser::instance("HOSTA", "REPORTS", 50002))});
        } else if (setup == "two targets") {
            add({testsupport::ScriptedBrowser::response(hostA)}, 150ms);
            add({answer("HOSTB", "INST")});
        } else if (setup == "silent") {
            add({});
            add({testsupport::ScriptedBrowser::response(hostA)});
        } else if (setup == "refused") {
            targets.push_back(target(testsupport::refusedUdpPort()));
            add({testsupport::ScriptedBrowser::response(hostA)});
        } else if (setup == "malformed") {
            add({QByteArray("\x05\xff\x00garbage", 10)});
            add({testsupport::ScriptedBrowser::response(hostA)}, 50ms);
        } else if (setup == "repeat") {
            add({testsupport::ScriptedBrowser::response(hostA)});
            add({testsupport::ScriptedBrowser::response(
                    hostA + testsupport::ScriptedBrowser::instance("HOSTB", "MSSQLSERVER"))},
                100ms);
        } else if (setup == "gbk") {
            // 数据库\测试 as a Simplified Chinese Windows writes it; this test runs in a
            // Simplified Chinese locale (main below).
            add({answer("\xca\xfd\xbe\xdd\xbf\xe2", "\xb2\xe2\xca\xd4")});
        } else if (setup == "none") {
            add({testsupport::ScriptedBrowser::response(QByteArray())});
        } else if (setup == "nobody") {
            targets.push_back(target(testsupport::refusedUdpPort()));
        }

        window::TFrmMain w(services(targets));
        QVERIFY(testsupport::waitForDiscovery(w));
        QCOMPARE(testsupport::listedServers(w), expected);
        QCOMPARE(w.CmbServer->currentIndex(), expected.isEmpty() ? -1 : 0);
        QCOMPARE(w.CmbServer->currentText(), expected.isEmpty() ? QString() : expected.first());
        QVERIFY(boxes.shown.isEmpty());
        for (const auto& b : browsers)
            QCOMPARE(b->requests(), 1);
    }

    // The window is there while a browser keeps it waiting; the answers come in later.
    void silentBrowserDoesNotDelayTheWindow() {
        testsupport::ScriptedBrowser silent({});
        testsupport::ScriptedBrowser late({answer("HOSTA", "MSSQLSERVER")}, 200ms);
        window::TFrmMain w(services({target(silent.port()), target(late.port())}));
        QCOMPARE(w.CmbServer->count(), 0);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.discovery()->isRunning());
        QVERIFY(testsupport::waitForDiscovery(w));
        QCOMPARE(testsupport::listedServers(w), QStringList{"HOSTA"});
        QCOMPARE(w.CmbServer->currentText(), QStringLiteral("HOSTA"));
        QCOMPARE(silent.requests(), 1);
    }

    void typedTextStays_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("erased");
        QTest::newRow("another server") << "my-server" << 0;
        QTest::newRow("the start of an answer's name") << "HO" << 0;
        QTest::newRow("typed, then erased") << "my" << 2;
    }
    void typedTextStays() {
        QFETCH(QString, typed);
        QFETCH(int, erased);
        testsupport::ScriptedBrowser browser({answer("HOSTA", "MSSQLSERVER")}, 100ms);
        window::TFrmMain w(services({target(browser.port())}));
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.EdtPwd->setText(QStringLiteral("pw"));
        QTest::keyClicks(w.CmbServer->lineEdit(), typed);
        for (int i = 0; i < erased; ++i)
            QTest::keyClick(w.CmbServer->lineEdit(), Qt::Key_Backspace);
        QVERIFY(testsupport::waitForDiscovery(w));
        QCOMPARE(testsupport::listedServers(w), QStringList{"HOSTA"});
        QCOMPARE(w.CmbServer->currentText(), typed.chopped(erased));
        QCOMPARE(w.CmbServer->currentIndex(), -1);
        QCOMPARE(w.EdtPwd->text(), QStringLiteral("pw")); // no CmbServerClick
    }

    // A server is remembered when a connection to it succeeded, and only then; after a
    // restart it is listed at once and its browser is asked.
    void rememberedAfterRestart() {
        standin::StandIn server(R"({"logins": [{"name": "sa", "password": "s3cret!"}]})",
                                standin::Options{});
        server.start();
        const QString name = QStringLiteral("127.0.0.1,%1").arg(server.tdsPort());
        {
            serveraccess::RememberedServers remembered(settingsFile());
            window::TFrmMain w(services({}, &remembered));
            w.CmbServer->setEditText(
                QStringLiteral("127.0.0.1,%1").arg(testsupport::refusedUdpPort()));
            w.EdtPwd->setText(QStringLiteral("s3cret!"));
            w.CmbDbDropDown(); // fails: nothing listens there
            QCOMPARE(boxes.shown.size(), 1);
            w.CmbServer->setEditText(name);
            w.EdtPwd->setText(QStringLiteral("s3cret!"));
            w.CmbDbDropDown();
            QCOMPARE(boxes.shown.size(), 1);
            QVERIFY(w.connection()->connected());
        }
        QFile file(settingsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("s3cret!"));

        testsupport::ScriptedBrowser browser(
            {answer("127.0.0.1", "MSSQLSERVER", server.tdsPort())});
        serveraccess::RememberedServers remembered(settingsFile());
        window::TFrmMain w(services({}, &remembered, browser.port()));
        QCOMPARE(testsupport::listedServers(w), QStringList{name});
        QCOMPARE(w.CmbServer->currentIndex(), 0);
        QVERIFY(w.rdo0->isChecked());
        QVERIFY(testsupport::waitForDiscovery(w));
        QCOMPARE(browser.received(), QList<QByteArray>{"\x03"}); // all of that host's instances
        QCOMPARE(testsupport::listedServers(w), (QStringList{name, "127.0.0.1"}));
        QCOMPARE(w.CmbServer->currentText(), name);
    }

    void rememberedNamedInstanceIsAskedForByName() {
        testsupport::ScriptedBrowser browser({answer("127.0.0.1", "SQL2008", 50123)});
        {
            serveraccess::RememberedServers remembered(settingsFile());
            remembered.remember(QStringLiteral("127.0.0.1\\SQL2008"), Authentication::Windows);
        }
        serveraccess::RememberedServers remembered(settingsFile());
        window::TFrmMain w(services({}, &remembered, browser.port()));
        QCOMPARE(testsupport::listedServers(w), QStringList{"127.0.0.1\\SQL2008"});
        QVERIFY(w.rdo1->isChecked()); // as it was used
        QVERIFY(!w.EdtPwd->isEnabled());
        QVERIFY(testsupport::waitForDiscovery(w));
        QCOMPARE(browser.received(), QList<QByteArray>{QByteArray("\x04SQL2008\x00", 9)});
        QCOMPARE(testsupport::listedServers(w),
                 QStringList{"127.0.0.1\\SQL2008"}); // the answer names it again
    }

    // A look-alike name is listed in its visible form while the window goes on using the name
    // itself: its remembered authentication is found, and the browser's answer naming it again
    // adds no second entry.
    void lookAlikeInstanceKeepsItsName() {
        const QString name = QStringLiteral("127.0.0.1\\\u0405QL2008");
        testsupport::ScriptedBrowser browser({answer("127.0.0.1", "\xD0\x85QL2008", 50123)});
        {
            serveraccess::RememberedServers remembered(settingsFile());
            remembered.remember(name, Authentication::Windows);
        }
        serveraccess::RememberedServers remembered(settingsFile());
        window::TFrmMain w(services({}, &remembered, browser.port()));
        const QStringList shown{QStringLiteral("127.0.0.1\\\\\\u{0405}QL2008")};
        QCOMPARE(testsupport::listedServers(w), shown);
        QVERIFY(w.rdo1->isChecked());
        QVERIFY(testsupport::waitForDiscovery(w));
        QCOMPARE(browser.received().size(), 1);
        QCOMPARE(testsupport::listedServers(w), shown);
        QVERIFY(boxes.shown.isEmpty());
    }

    // Picking a remembered server signs in the way it was signed in to before.
    void pickingRememberedServerTakesItsAuthentication() {
        {
            serveraccess::RememberedServers remembered(settingsFile());
            remembered.remember(QStringLiteral("127.0.0.1,50001"), Authentication::SqlServer);
            remembered.remember(QStringLiteral("127.0.0.1,50002"), Authentication::Windows);
        }
        serveraccess::RememberedServers remembered(settingsFile());
        window::TFrmMain w(services({}, &remembered, testsupport::refusedUdpPort()));
        QCOMPARE(testsupport::listedServers(w),
                 (QStringList{"127.0.0.1,50002", "127.0.0.1,50001"}));
        QVERIFY(w.rdo1->isChecked());
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(w.CmbServer, Qt::Key_Down);
        QCOMPARE(w.CmbServer->currentText(), QStringLiteral("127.0.0.1,50001"));
        QVERIFY(w.rdo0->isChecked());
        QVERIFY(w.EdtPwd->isEnabled());
        QTest::keyClick(w.CmbServer, Qt::Key_Up);
        QVERIFY(w.rdo1->isChecked());
        QVERIFY(testsupport::waitForDiscovery(w));
        QVERIFY(boxes.shown.isEmpty());
    }
};

int main(int argc, char** argv) {
    // Names that are not UTF-8 are read in the code page of a Simplified Chinese system.
    qputenv("LC_ALL", "zh_CN.UTF-8");
    // Nothing here may touch the user's own settings.
    QStandardPaths::setTestModeEnabled(true);
    VelkaroApplication app(argc, argv);
    TestDiscovery test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_discovery.moc"
