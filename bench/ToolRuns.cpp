#include "bench/ToolRuns.h"

#include "bench/Measure.h"
#include "bench/Scenarios.h"
#include "repair/RepairRun.h"
#include "repair/RepairStatements.h"
#include "serveraccess/Connection.h"
#include "serveraccess/ConnectionSetup.h"
#include "window/DropDownComboBox.h"
#include "window/ProgressDialog.h"
#include "window/ServerComboBox.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>

namespace bench {

namespace {

QString serverName(uint16_t port) {
    return QStringLiteral("127.0.0.1,%1").arg(port);
}

void expectNoBox(const testsupport::RecordingMessageBoxes& boxes, const char* what) {
    if (!boxes.shown.isEmpty())
        throw std::runtime_error(std::string(what) + ": " + boxes.texts().join(u'|').toStdString());
}

} // namespace

WindowUnderTest::WindowUnderTest(uint16_t port)
    : window_(window::FrmMainServices{&boxes_, &opener_, {}}) {
    window_.show();
    QCoreApplication::processEvents();
    window_.CmbServer->setEditText(serverName(port));
    window_.EdtPwd->setText(QString::fromLatin1(Password));
}

double WindowUnderTest::listDatabases(int expected) {
    window_.CmbDb->clear();
    QCoreApplication::processEvents();
    const Clock::time_point start = Clock::now();
    window_.CmbDbDropDown();
    const double ms = msSince(start);
    expectNoBox(boxes_, "listing the databases");
    if (window_.CmbDb->count() != expected)
        throw std::runtime_error("listed " + std::to_string(window_.CmbDb->count()) +
                                 " databases, expected " + std::to_string(expected));
    return ms;
}

double WindowUnderTest::repair(const QString& database) {
    const int index = window_.CmbDb->findText(database);
    if (index < 0)
        throw std::runtime_error("database not listed: " + database.toStdString());
    window_.CmbDb->setCurrentIndex(index);
    boxes_.shown.clear();
    const Clock::time_point start = Clock::now();
    window_.BtnOkClick();
    const double ms = msSince(start);
    if (boxes_.texts() != QStringList{QStringLiteral("inform:数据库修复完成!")})
        throw std::runtime_error("repair of " + database.toStdString() +
                                 " ended with: " + boxes_.texts().join(u'|').toStdString());
    boxes_.shown.clear();
    // The run leaves the connection inside the database, which would keep the raw
    // client from taking it into single-user mode.
    window_.connection()->execute(QStringLiteral("USE MASTER"));
    return ms;
}

namespace {

double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void select(window::TFrmMain& window, const QString& database) {
    const int index = window.CmbDb->findText(database);
    if (index < 0)
        throw std::runtime_error("database not listed: " + database.toStdString());
    window.CmbDb->setCurrentIndex(index);
}

} // namespace

WindowUnderTest::Watched WindowUnderTest::watchRepair(const QString& database) {
    select(window_, database);
    boxes_.shown.clear();
    QTimer ticker;
    Clock::time_point last = Clock::now();
    double longest = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, msSince(last));
        last = Clock::now();
    });
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.start(16);
    const double cpuBefore = cpuMs();
    const Clock::time_point start = Clock::now();
    window_.BtnOkClick();
    const double wall = msSince(start);
    const double cpu = cpuMs() - cpuBefore;
    if (boxes_.texts() != QStringList{QStringLiteral("inform:数据库修复完成!")})
        throw std::runtime_error("repair of " + database.toStdString() +
                                 " ended with: " + boxes_.texts().join(u'|').toStdString());
    boxes_.shown.clear();
    window_.connection()->execute(QStringLiteral("USE MASTER"));
    return {longest, 100.0 * cpu / wall};
}

double WindowUnderTest::cancelToServer(const QString& database,
                                       const std::function<bool()>& serverBusy,
                                       const std::function<bool()>& serverGotNext) {
    select(window_, database);
    boxes_.shown.clear();
    bool clicked = false;
    std::atomic<bool> answered = false;
    Clock::time_point answeredAt;
    // The cancel starts when the operator answers the question "取消" asks (the boxes
    // answer 是 at once), not at the press itself.
    boxes_.onShow = [&] {
        if (!answered && boxes_.shown.last().kind == u"ask") {
            answeredAt = Clock::now();
            answered = true;
        }
    };
    // The server's side is watched from a thread of its own, so the GUI thread's own
    // pace plays no part in the figure.
    Clock::time_point arrivedAt;
    std::thread watcher([&] {
        while (!answered)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (!serverGotNext())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        arrivedAt = Clock::now();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        window::ProgressDialog* dialog = window_.findChild<window::ProgressDialog*>();
        if (clicked || !dialog || !dialog->isVisible() || !serverBusy())
            return;
        clicked = true;
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            b->click();
    });
    poll.start(20);
    window_.BtnOkClick();
    poll.stop();
    const bool asked = answered;
    answered = true; // lets the watcher go on when no question came
    watcher.join();
    boxes_.onShow = nullptr;
    if (!asked || boxes_.texts() != QStringList{QStringLiteral("ask:是否取消数据库修复?"),
                                                QStringLiteral("inform:数据库修复已取消!")})
        throw std::runtime_error("cancelled repair of " + database.toStdString() +
                                 " ended with: " + boxes_.texts().join(u'|').toStdString());
    boxes_.shown.clear();
    return std::chrono::duration<double, std::milli>(arrivedAt - answeredAt).count();
}

double concurrentRepairs(uint16_t port, int clients) {
    std::atomic<int> repaired = 0;
    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    for (int i = 1; i <= clients; ++i) {
        threads.emplace_back([&, i] {
            try {
                serveraccess::Connection connection;
                const QString text = serveraccess::sqlAuthConnectionString(
                    serverName(port), QStringLiteral("master"), QString::fromLatin1(Login),
                    QString::fromLatin1(Password));
                if (serveraccess::reopenConnection(connection, text) &&
                    repair::RepairRun(connection, loadDatabase(i), {}).run().outcome ==
                        repair::RepairOutcome::Repaired)
                    ++repaired;
            } catch (...) {
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    const double ms = msSince(start);
    if (repaired != clients)
        throw std::runtime_error("only " + std::to_string(repaired) + " of " +
                                 std::to_string(clients) + " concurrent repairs succeeded");
    return ms;
}

void checkRepairLog(const std::vector<std::string>& lines, size_t from, int clients) {
    int logins = 0;
    std::map<int, QStringList> byConnection;
    for (size_t i = from; i < lines.size(); ++i) {
        const nlohmann::json e = nlohmann::json::parse(lines[i]);
        if (e.value("event", "") == "login")
            logins += e.value("ok", false) ? 1 : 0;
        else if (e.contains("sql"))
            byConnection[e["conn"].get<int>()] << QString::fromStdString(e["sql"]).trimmed();
    }
    std::map<QString, int> expected; // each database's sequence, once
    for (int i = 1; i <= clients; ++i)
        expected[repair::repairStatementTexts(loadDatabase(i), ServerMajor).join(u'\n')] = 1;
    for (const auto& [conn, sql] : byConnection) {
        const auto it = expected.find(sql.join(u'\n'));
        if (it == expected.end() || it->second-- != 1)
            throw std::runtime_error("statement log: connection " + std::to_string(conn) +
                                     " sent an unexpected sequence");
    }
    if (logins != clients || byConnection.size() != size_t(clients))
        throw std::runtime_error("statement log: " + std::to_string(logins) + " logins and " +
                                 std::to_string(byConnection.size()) + " sequences for " +
                                 std::to_string(clients) + " clients");
}

} // namespace bench
