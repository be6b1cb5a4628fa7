#include "testsupport/WindowFixture.h"

#include "testsupport/ExpectedStatements.h"

#include <set>

#include "serveraccess/ServerDiscovery.h"
#include "window/DropDownComboBox.h"
#include "window/ProgressDialog.h"
#include "window/ServerComboBox.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace testsupport {

QStringList listedServers(const window::TFrmMain& window) {
    QStringList names;
    for (int i = 0; i < window.CmbServer->count(); ++i)
        names << window.CmbServer->itemText(i);
    return names;
}

bool waitForDiscovery(window::TFrmMain& window) {
    QSignalSpy finished(window.discovery(), &serveraccess::ServerDiscovery::finished);
    return !window.discovery()->isRunning() || finished.wait(10000);
}

void WindowFixture::start(const std::string& scenario, standin::Options options) {
    boxes.shown.clear();
    odbc.emplace();
    server = std::make_unique<standin::StandIn>(scenario, std::move(options));
    server->start();
    logSeen_ = 0;
    window::FrmMainServices services{&boxes, &opener, {}};
    services.trust = trust;
    window = std::make_unique<window::TFrmMain>(std::move(services));
    window->show();
}

void WindowFixture::stop() {
    window.reset();
    server.reset();
    odbc.reset();
}

QString WindowFixture::serverName() const {
    return QStringLiteral("127.0.0.1,%1").arg(server->tdsPort());
}

std::vector<nlohmann::json> WindowFixture::newLog() {
    const std::vector<std::string> lines = server->logLines();
    std::vector<nlohmann::json> entries;
    for (size_t i = logSeen_; i < lines.size(); ++i)
        entries.push_back(nlohmann::json::parse(lines[i]));
    logSeen_ = lines.size();
    return entries;
}

QStringList WindowFixture::sqlOf(const std::vector<nlohmann::json>& entries) {
    QStringList sql;
    for (const nlohmann::json& e : entries)
        if (e.contains("sql"))
            sql << QString::fromStdString(e["sql"].get<std::string>());
    return sql;
}

std::vector<nlohmann::json> WindowFixture::loginsOf(const std::vector<nlohmann::json>& entries) {
    std::vector<nlohmann::json> logins;
    for (const nlohmann::json& e : entries)
        if (e.value("event", "") == "login")
            logins.push_back(e);
    return logins;
}

namespace {

// The connection that logged first apart from the progress reader's, which reads ahead while
// the repair connection's first statements run and may log in before them.
nlohmann::json firstConnectionId(const std::vector<nlohmann::json>& entries) {
    const std::vector<nlohmann::json> rest = WindowFixture::withoutProgressReader(entries);
    if (!rest.empty())
        return rest.front()["conn"];
    return entries.empty() ? nlohmann::json() : entries.front()["conn"];
}

} // namespace

std::vector<nlohmann::json>
WindowFixture::firstConnection(const std::vector<nlohmann::json>& entries) {
    const nlohmann::json first = firstConnectionId(entries);
    std::vector<nlohmann::json> same;
    for (const nlohmann::json& e : entries)
        if (e["conn"] == first)
            same.push_back(e);
    return same;
}

std::vector<nlohmann::json>
WindowFixture::otherConnections(const std::vector<nlohmann::json>& entries) {
    const nlohmann::json first = firstConnectionId(entries);
    std::vector<nlohmann::json> others;
    for (const nlohmann::json& e : entries)
        if (e["conn"] != first)
            others.push_back(e);
    return others;
}

std::vector<nlohmann::json>
WindowFixture::withoutProgressReader(const std::vector<nlohmann::json>& entries) {
    std::set<std::string> reader;
    for (const nlohmann::json& e : entries)
        if (e.contains("sql") &&
            isProgressRead(QString::fromStdString(e["sql"].get<std::string>())))
            reader.insert(e["conn"].dump());
    std::vector<nlohmann::json> rest;
    for (const nlohmann::json& e : entries)
        if (!reader.count(e["conn"].dump()))
            rest.push_back(e);
    return rest;
}

void WindowFixture::openList() {
    window->CmbDb->showPopup();
    window->CmbDb->hidePopup();
}

void WindowFixture::connectAs(const QString& serverText, const QString& password) {
    window->CmbServer->setEditText(serverText);
    window->EdtPwd->setText(password);
    openList();
}

bool WindowFixture::selectDatabase(const QString& name) {
    const int i = window->CmbDb->findText(name);
    if (i < 0)
        return false;
    window->CmbDb->setCurrentIndex(i);
    return true;
}

QString WindowFixture::repair(const QString& database) {
    boxes.shown.clear();
    if (!selectDatabase(database))
        return QStringLiteral("not listed");
    newLog();
    QTest::mouseClick(window->BtnOk, Qt::LeftButton);
    return boxes.texts().join(u'|');
}

window::ProgressDialog* WindowFixture::progressDialog() const {
    return window->findChild<window::ProgressDialog*>();
}

void WindowFixture::after(int ms, std::function<void()> action) {
    QTimer::singleShot(ms, qApp, std::move(action));
}

void WindowFixture::cancelWhenShown() {
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [this, timer] {
        window::ProgressDialog* dialog = progressDialog();
        if (!dialog || !dialog->isVisible())
            return;
        timer->deleteLater();
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            b->click();
    });
    timer->start();
}

} // namespace testsupport
