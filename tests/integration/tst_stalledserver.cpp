// A server that stops answering in the middle of a repair (its process stopped with
// SIGSTOP, as a hung host): the window keeps its event loop going, "取消" ends the run
// within its bound (no answer to the cancel for 10 s: the connection is given up, then
// the restore's login has its own 15 s), and the run ends with its outcome and a record
// in the repair history. The stand-in runs as a child process so it can be stopped.

#include "app/VelkaroApplication.h"
#include "operations/BackgroundTask.h"
#include "operations/RepairHistory.h"
#include "serveraccess/BoundedCall.h"
#include "serveraccess/Connection.h"
#include "serveraccess/OdbcEnvironment.h"
#include "testsupport/EventLoopTicks.h"
#include "testsupport/ExpectedStatements.h"
#include "testsupport/RecordingServices.h"
#include "testsupport/StandInProgram.h"
#include "window/DropDownComboBox.h"
#include "window/ProgressDialog.h"
#include "window/ServerComboBox.h"
#include "window/UntMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <nlohmann/json.hpp>
#include <optional>

using nlohmann::json;

namespace {

const char* const Password = "pw";

// CHECKDB runs for ten minutes, showing its progress to other sessions meanwhile.
json scenario() {
    return json{{"server", {{"version", "16.0.1000.6"}}},
                {"logins", {{{"name", "sa"}, {"password", Password}}}},
                {"databases",
                 {{{"name", "Sales"}, {"dbid", 5}, {"tables", {"Orders"}}, {"check_ms", 600000}}}}};
}

QString text(const json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

} // namespace

class TestStalledServer : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<testsupport::StandInProgram> server_;
    quint16 port_ = 0;
    testsupport::RecordingMessageBoxes boxes_;
    testsupport::RecordingUrlOpener opener_;
    std::optional<serveraccess::OdbcEnvironment> odbc_;
    std::unique_ptr<window::TFrmMain> window_;

    QString logPath() const { return dir_.filePath(QStringLiteral("statements.jsonl")); }
    std::vector<json> log() const {
        std::vector<json> entries;
        QFile f(logPath());
        if (!f.open(QIODevice::ReadOnly))
            return entries;
        while (!f.atEnd()) {
            const QByteArray line = f.readLine().trimmed();
            if (!line.isEmpty())
                entries.push_back(json::parse(line.toStdString(), nullptr, false));
        }
        return entries;
    }
    bool sent(const QString& text) const {
        for (const json& e : log())
            if (e.contains("sql") &&
                QString::fromStdString(e["sql"].get<std::string>()).contains(text))
                return true;
        return false;
    }
    void startServer() {
        try {
            server_ = std::make_unique<testsupport::StandInProgram>(
                scenario().dump(), QStringList{QStringLiteral("--log"), logPath()});
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        port_ = server_->tdsPort();
    }
    void signalServer(int number) { ::kill(pid_t(server_->processId()), number); }

  private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void init() {
        QFile::remove(operations::RepairHistory::defaultPath());
        QFile::remove(logPath());
        startServer();
        odbc_.emplace();
        boxes_.shown.clear();
        window_ =
            std::make_unique<window::TFrmMain>(window::FrmMainServices{&boxes_, &opener_, {}});
        window_->show();
    }

    void cleanup() {
        // Whatever still waits on the stopped server ends with it.
        if (server_)
            server_->kill();
        operations::BackgroundTask::waitForAll();
        QTRY_COMPARE_WITH_TIMEOUT(serveraccess::unfinishedBoundedCalls(), 0, 20000);
        window_.reset();
        odbc_.reset();
        server_.reset();
    }

    void cancelAgainstAStoppedServer_data() {
        QTest::addColumn<bool>("resumes"); // the server comes back during the restore's login
        QTest::newRow("stays stopped") << false;
        QTest::newRow("back during the restore") << true;
    }
    void cancelAgainstAStoppedServer() {
        QFETCH(bool, resumes);
        const QStringList all = testsupport::expectedRepair(QStringLiteral("Sales"), 16);
        window_->CmbServer->setEditText(QStringLiteral("127.0.0.1,%1").arg(port_));
        window_->EdtPwd->setText(QString::fromLatin1(Password));
        window_->CmbDb->showPopup();
        window_->CmbDb->hidePopup();
        QCOMPARE(boxes_.texts(), QStringList());
        window_->CmbDb->setCurrentIndex(window_->CmbDb->findText(QStringLiteral("Sales")));

        // Once CHECKDB runs and its progress has been read: the server stops, the window
        // waits a second, then "取消".
        testsupport::EventLoopTicks ticks;
        QElapsedTimer sinceCancel;
        int ticksAtStop = -1;
        int ticksAtCancel = -1;
        QTimer driver;
        driver.setInterval(50);
        connect(&driver, &QTimer::timeout, this, [&] {
            window::ProgressDialog* dialog = window_->findChild<window::ProgressDialog*>();
            if (ticksAtStop < 0) {
                if (dialog && dialog->value() > 0 && sent(QStringLiteral("DBCC CHECKDB"))) {
                    signalServer(SIGSTOP);
                    ticksAtStop = ticks.count();
                }
                return;
            }
            if (ticksAtCancel < 0 && ticks.count() > ticksAtStop + 40 && dialog) {
                ticksAtCancel = ticks.count();
                sinceCancel.start();
                for (QPushButton* b : dialog->findChildren<QPushButton*>())
                    b->click();
                return;
            }
            // Past the cancel's bound the connection is given up; the restore's login
            // then finds the server back.
            if (resumes && ticksAtCancel >= 0 && sinceCancel.elapsed() > 12000) {
                signalServer(SIGCONT);
                driver.stop();
            }
        });
        driver.start();
        QTest::mouseClick(window_->BtnOk, Qt::LeftButton);
        const qint64 took = sinceCancel.isValid() ? sinceCancel.elapsed() : -1;
        driver.stop();
        QVERIFY2(ticksAtCancel >= 0, "the progress of CHECKDB was never shown");
        // 10 s for the cancel's answer, 15 s for the restore's login, and a margin.
        QVERIFY2(took >= 9000 && took < 10000 + 15000 + 5000, qPrintable(QString::number(took)));
        // The window's loop went on while the server was stopped: a 16 ms timer over more
        // than ten seconds, however loaded the machine.
        QVERIFY2(ticks.count() - ticksAtCancel > 200,
                 qPrintable(QString::number(ticks.count() - ticksAtCancel)));

        QCOMPARE(boxes_.texts(), (QStringList{QStringLiteral("ask:是否取消数据库修复?"),
                                              QStringLiteral("inform:数据库修复已取消!")}));
        const QString details = boxes_.shown.last().details;

        QFile historyFile(operations::RepairHistory::defaultPath());
        QVERIFY(historyFile.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = historyFile.readAll().trimmed().split('\n');
        QCOMPARE(lines.size(), 2); // the run's start and its end
        QCOMPARE(text(json::parse(lines.first().toStdString())["event"]),
                 QStringLiteral("started"));
        const json record = json::parse(lines.last().toStdString());
        QCOMPARE(text(record["event"]), QStringLiteral("finished"));
        QCOMPARE(text(record["outcome"]), QStringLiteral("cancelled"));
        QCOMPARE(text(record["database"]), QStringLiteral("Sales"));
        const json& statements = record["statements"];
        QCOMPARE(text(statements[2]["sql"]), all[2]); // CHECKDB
        QCOMPARE(text(statements[2]["outcome"]), QStringLiteral("link lost"));
        QCOMPARE(record["mayBeSingleUser"].get<bool>(), !resumes);

        if (!resumes) {
            // No restore statement reached the server; the details say what to run.
            QCOMPARE(statements.size(), size_t(3));
            QVERIFY2(details.contains(all.last()), qPrintable(details));
            return;
        }
        // The multi-user statement went over a new connection and succeeded.
        QCOMPARE(statements.size(), size_t(4));
        QCOMPARE(text(statements[3]["purpose"]), QStringLiteral("restore over a new connection"));
        QCOMPARE(text(statements[3]["outcome"]), QStringLiteral("ok"));
        QTRY_VERIFY(sent(all.last()));
        // (The progress reader's query, stuck while the server was stopped, may be logged
        // after it.)
        json repairConnection, restoreConnection;
        for (const json& e : log()) {
            if (e.contains("sql") && text(e["sql"]) == all[2])
                repairConnection = e["conn"];
            if (e.contains("sql") && text(e["sql"]) == all.last())
                restoreConnection = e["conn"];
        }
        QVERIFY(!restoreConnection.is_null());
        QVERIFY(restoreConnection != repairConnection);
    }
};

int main(int argc, char** argv) {
    VelkaroApplication app(argc, argv);
    TestStalledServer test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_stalledserver.moc"
