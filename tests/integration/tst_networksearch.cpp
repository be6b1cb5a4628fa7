#include "app/VelkaroApplication.h"
#include "serveraccess/OdbcEnvironment.h"
#include "standin/StandIn.h"
#include "testsupport/PrivateNetwork.h"
#include "testsupport/RecordingServices.h"
#include "testsupport/WindowFixture.h"
#include "window/ServerComboBox.h"
#include "window/Texts.h"
#include "window/UntMain.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

QString networkProblem; // why the private network namespace could not be made

} // namespace

// The network search the operator asks for (F5 in CmbServer, or its context menu): the
// one place the program broadcasts. It runs only inside network namespaces this test
// makes: its own, and three servers' behind a bridge, on 198.51.100.0/24.
class TestNetworkSearch : public QObject {
    Q_OBJECT

    testsupport::RecordingMessageBoxes boxes;
    testsupport::RecordingUrlOpener opener;
    std::optional<serveraccess::OdbcEnvironment> odbc;
    std::unique_ptr<testsupport::ServerNamespaces> network;

    static bool activate(window::TFrmMain& w) {
        w.show();
        w.activateWindow();
        w.CmbServer->setFocus();
        return QTest::qWaitForWindowActive(&w);
    }
    static int cursorShape() {
        return QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : -1;
    }
    static QString serverName(int server) {
        return QStringLiteral("198.51.100.%1\\SRV%2").arg(server + 1).arg(server);
    }
    // Three servers, each with a stand-in whose browser answers for one instance.
    testsupport::ServerNamespaces& servers() {
        if (!network) {
            network = std::make_unique<testsupport::ServerNamespaces>(3);
            for (int i = 1; i <= 3; ++i)
                network->startStandIn(i, network->address(i), QStringLiteral("SRV%1").arg(i));
        }
        return *network;
    }

  private slots:
    void initTestCase() {
        if (!networkProblem.isEmpty())
            QSKIP(qPrintable(networkProblem));
        static_cast<VelkaroApplication*>(qApp)->setMessageBoxes(&boxes);
    }
    void init() {
        boxes.shown.clear();
        odbc.emplace();
    }
    void cleanup() { odbc.reset(); }
    void cleanupTestCase() { network.reset(); }

    // With loopback alone there is no broadcast address: the search asks this machine's
    // browser and sends nothing anywhere else.
    void loopbackOnlySearchFindsLocalAnswers() {
        network.reset();
        QStringList interfaces;
        for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
            interfaces << i.name();
        QCOMPARE(interfaces, QStringList{"lo"});

        window::TFrmMain w(window::FrmMainServices{&boxes, &opener});
        QVERIFY(testsupport::waitForDiscovery(w));
        QCOMPARE(w.CmbServer->count(), 0);
        standin::Options options;
        options.browser = standin::Endpoint{"127.0.0.1", 1434};
        standin::StandIn local(
            R"({"server": {"host": "localhost", "instance": "LOCAL", "version": "10.50.6000.34"}})",
            options);
        local.start();
        QVERIFY(activate(w));

        const testsupport::UdpCounters before = testsupport::udpCounters();
        // The search from CmbServer's context menu.
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5),
                                    w.CmbServer->lineEdit()->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(w.CmbServer->lineEdit(), &menuEvent);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QAction* search = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->text() == window::texts::SearchNetwork)
                search = a;
        }
        QVERIFY(search);
        QCOMPARE(search->shortcut(), QKeySequence(Qt::Key_F5));
        search->trigger();
        menu->close();
        QVERIFY(w.discovery()->isRunning());
        QCOMPARE(cursorShape(), int(Qt::BusyCursor));
        QVERIFY(testsupport::waitForDiscovery(w));
        QCOMPARE(cursorShape(), -1);
        QCOMPARE(testsupport::listedServers(w), QStringList{"localhost\\LOCAL"});
        QCOMPARE(w.CmbServer->currentIndex(), 0);

        const testsupport::UdpCounters after = testsupport::udpCounters();
        QCOMPARE(after.noRoute, before.noRoute);
        QCOMPARE(after.datagramsSent - before.datagramsSent, 2); // the request and its answer
        QVERIFY(boxes.shown.isEmpty());
    }

    // F5 finds every server on the network, in the order they answered, each once.
    void searchListsEveryServerInArrivalOrderOnce() {
        testsupport::ServerNamespaces& net = servers();
        window::TFrmMain w(window::FrmMainServices{&boxes, &opener});
        QVERIFY(testsupport::waitForDiscovery(w));
        QCOMPARE(w.CmbServer->count(), 0); // start-up asks this machine only, never the network
        QVERIFY(activate(w));

        // Servers 1 and 2 are held back and let go one after the other: the answers
        // arrive from server 3, then 1, then 2.
        net.pause(1);
        net.pause(2);
        QTimer::singleShot(250ms, this, [&net] { net.resume(1); });
        QTimer::singleShot(500ms, this, [&net] { net.resume(2); });
        QTest::keyClick(w.CmbServer->lineEdit(), Qt::Key_F5);
        QVERIFY(w.discovery()->isRunning());
        QCOMPARE(cursorShape(), int(Qt::BusyCursor));
        QVERIFY(testsupport::waitForDiscovery(w));
        QCOMPARE(cursorShape(), -1);
        const QStringList expected{serverName(3), serverName(1), serverName(2)};
        QCOMPARE(testsupport::listedServers(w), expected);
        QCOMPARE(w.CmbServer->currentText(), serverName(3));

        // Asked again, every server answers again: still each once, in the same places.
        QTest::keyClick(w.CmbServer->lineEdit(), Qt::Key_F5);
        QVERIFY(testsupport::waitForDiscovery(w));
        QCOMPARE(testsupport::listedServers(w), expected);
        QVERIFY(boxes.shown.isEmpty());
    }

    // A request to one host never becomes a broadcast, even to a subnet's broadcast address.
    void askingOneHostNeverBroadcasts() {
        servers();
        serveraccess::ServerDiscovery discovery;
        QSignalSpy found(&discovery, &serveraccess::ServerDiscovery::serverFound);
        QSignalSpy finished(&discovery, &serveraccess::ServerDiscovery::finished);
        discovery.start({{QStringLiteral("198.51.100.255"), 1434, QString()},
                         {QStringLiteral("255.255.255.255"), 1434, QString()}});
        QVERIFY(finished.wait(10000));
        QCOMPARE(found.size(), 0);
    }
};

int main(int argc, char** argv) {
    networkProblem = testsupport::enterPrivateNetwork(); // before Qt starts any thread
    QStandardPaths::setTestModeEnabled(true);
    VelkaroApplication app(argc, argv);
    TestNetworkSearch test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_networksearch.moc"
