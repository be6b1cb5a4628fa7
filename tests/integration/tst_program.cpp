#include "app/VelkaroApplication.h"
#include "serveraccess/Connection.h"
#include "standin/StandIn.h"
#include "window/DropDownComboBox.h"
#include "window/LinkLabel.h"
#include "window/ServerComboBox.h"
#include "window/UntMain.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <set>
#include <unistd.h>

namespace {

const char* const Scenario = R"({
  "logins": [{"name": "sa", "password": "pw"}],
  "databases": [{"name": "Sales", "dbid": 5, "tables": ["Orders"]}]
})";

// The catalogue query fails with a text ending in a letter.
const char* const BrokenCatalogue = R"({
  "logins": [{"name": "sa", "password": "pw"}],
  "databases": [{"name": "Sales", "dbid": 5, "tables": ["Orders"]}],
  "faults": [{"match": "From sysdatabases",
              "error": {"number": 50000, "severity": 16, "text": "The catalogue cannot be read"}}]
})";

// What a message box showed when it was answered.
struct SeenBox {
    bool seen = false;
    QString title;
    QString text;
    QString details;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::WindowModality modality = Qt::NonModal;
    QString owner; // object name of the parent, empty when it has none
    bool blocksEverythingElse = false;
    QList<QMessageBox::StandardButton> buttons;
    QStringList buttonTexts; // every button, the details toggle included
};

// Answers the next message box that opens with OK, noting what it showed. The box runs
// its own event loop, in which this timer keeps looking for it.
void answerNextBox(SeenBox& seen) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, &seen] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (!box || !box->isVisible())
                continue;
            seen.seen = true;
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.details = box->detailedText();
            seen.icon = box->icon();
            seen.modality = box->windowModality();
            seen.owner = box->parentWidget() ? box->parentWidget()->objectName() : QString();
            seen.blocksEverythingElse = QApplication::activeModalWidget() == box;
            for (QAbstractButton* b : box->findChildren<QAbstractButton*>())
                seen.buttonTexts << b->text();
            for (QAbstractButton* b : box->buttons()) {
                if (box->standardButton(b) != QMessageBox::NoButton) // not "Show Details..."
                    seen.buttons << box->standardButton(b);
            }
            timer->deleteLater();
            box->button(QMessageBox::Ok)->click();
            return;
        }
    });
    timer->start();
}

// This process's open TCP sockets whose peer is 127.0.0.1:port.
int socketsTo(quint16 port) {
    std::set<QString> inodes;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QString peer = QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    table.readLine(); // column titles
    while (!table.atEnd()) {
        const QStringList columns =
            QString::fromLatin1(table.readLine()).split(u' ', Qt::SkipEmptyParts);
        if (columns.size() > 9 && columns[2] == peer)
            inodes.insert(columns[9]);
    }
    int open = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        char target[64] = {};
        const ssize_t n =
            readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1);
        const QString link = QString::fromLatin1(target, n > 0 ? n : 0);
        if (link.startsWith(u"socket:[") && inodes.count(link.mid(8).chopped(1)))
            ++open;
    }
    return open;
}

class UrlReceiver : public QObject {
    Q_OBJECT
  public slots:
    void open(const QUrl& url) { opened << url; }

  public:
    QList<QUrl> opened;
};

} // namespace

// The real program: its start-up, its real message boxes and link opener, and its
// shut-down when the window closes.
class TestProgram : public QObject {
    Q_OBJECT

    // Runs the program; script acts on its window once the event loop runs. The window is
    // closed afterwards unless the script closed it.
    static int runProgram(const std::function<void(window::TFrmMain&)>& script) {
        QTimer::singleShot(0, qApp, [script] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* window = qobject_cast<window::TFrmMain*>(top)) {
                    script(*window);
                    if (window->isVisible())
                        window->close();
                    return;
                }
            }
            QCoreApplication::exit(3);
        });
        return static_cast<VelkaroApplication*>(qApp)->run();
    }

    static void openList(window::TFrmMain& w, const QString& server) {
        w.CmbServer->setEditText(server);
        w.EdtPwd->setText(QStringLiteral("pw"));
        w.CmbDb->showPopup();
        w.CmbDb->hidePopup();
    }

  private slots:
    void promptBoxBelongsToTheWindow() {
        SeenBox box;
        const int code = runProgram([&](window::TFrmMain& w) {
            answerNextBox(box);
            openList(w, QStringLiteral("127.0.0.1,65536"));
        });
        QCOMPARE(code, 0);
        QVERIFY(box.seen);
        QCOMPARE(box.title, QStringLiteral("提示"));
        QCOMPARE(box.text, QStringLiteral("数据库连接失败!"));
        QVERIFY2(box.details.contains(u"“65536”"), qPrintable(box.details));
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.owner, QStringLiteral("FrmMain"));
        QCOMPARE(box.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
        // Qt's own texts read in Chinese too.
        QVERIFY2(box.buttonTexts.contains(QStringLiteral("确定")),
                 qPrintable(box.buttonTexts.join(u'|')));
        QVERIFY2(box.buttonTexts.contains(QStringLiteral("显示详情...")),
                 qPrintable(box.buttonTexts.join(u'|')));
    }

    // An error leaving one of the window's handlers (listing the databases) reaches the
    // application-wide error display.
    void errorDisplayForAHandlersError() {
        standin::StandIn server(BrokenCatalogue, standin::Options{});
        server.start();
        SeenBox box;
        const int code = runProgram([&](window::TFrmMain& w) {
            answerNextBox(box);
            openList(w, QStringLiteral("127.0.0.1,%1").arg(server.tdsPort()));
        });
        QCOMPARE(code, 0);
        QVERIFY(box.seen);
        QCOMPARE(box.title, QStringLiteral("SQL SERVERVelkaro"));
        QCOMPARE(box.text, QStringLiteral("The catalogue cannot be read."));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.modality, Qt::ApplicationModal);
        QVERIFY(box.blocksEverythingElse);
        QCOMPARE(box.owner, QString());
        QCOMPARE(box.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
    }

    void linksOpenTheDownloadAddress() {
        UrlReceiver receiver;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &receiver, "open");
        const int code = runProgram([](window::TFrmMain& w) {
            QTest::mouseClick(w.Label8, Qt::LeftButton);
            QTest::mouseClick(w.Label10, Qt::LeftButton);
        });
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QCOMPARE(code, 0);
        const QUrl address(QStringLiteral("http://www.velkaro.example"));
        QCOMPARE(receiver.opened, (QList<QUrl>{address, address}));
    }

    void closingEndsTheProgram_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("close box") << "close box";
        QTest::newRow("BtnExit") << "BtnExit";
    }
    void closingEndsTheProgram() {
        QFETCH(QString, how);
        standin::StandIn server(Scenario, standin::Options{});
        server.start();
        int openWhileShown = 0;
        const int code = runProgram([&](window::TFrmMain& w) {
            openList(w, QStringLiteral("127.0.0.1,%1").arg(server.tdsPort()));
            QVERIFY(w.connection() && w.connection()->connected());
            openWhileShown = socketsTo(server.tdsPort());
            if (how == "close box")
                w.windowHandle()->close();
            else
                QTest::mouseClick(w.BtnExit, Qt::LeftButton);
        });
        QCOMPARE(code, 0);
        QCOMPARE(openWhileShown, 1);
        // The window's connection is closed by the program itself, before it ends.
        QCOMPARE(socketsTo(server.tdsPort()), 0);
    }
};

int main(int argc, char** argv) {
    // The program keeps the servers' certificates in the user's settings; a run of its own
    // must neither find those of another run (stand-ins make new ones) nor leave its own.
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    VelkaroApplication app(argc, argv);
    TestProgram test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_program.moc"
