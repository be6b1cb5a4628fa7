#pragma once

#include "serveraccess/OdbcEnvironment.h"
#include "standin/StandIn.h"
#include "testsupport/RecordingServices.h"
#include "window/UntMain.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace window {
class ProgressDialog;
}

namespace testsupport {

// The names in the window's server box, in order.
QStringList listedServers(const window::TFrmMain& window);
// Runs the event loop until the window's discovery has ended (10 s at most); false when
// it had not ended by then.
bool waitForDiscovery(window::TFrmMain& window);

// The real window against an in-process stand-in on 127.0.0.1: message boxes answered
// at once and kept, the stand-in's statement log read as JSON.
class WindowFixture {
  public:
    RecordingMessageBoxes boxes;
    RecordingUrlOpener opener;
    std::optional<serveraccess::OdbcEnvironment> odbc;
    std::unique_ptr<standin::StandIn> server;
    std::unique_ptr<window::TFrmMain> window;
    // The trust settings the next start() gives the window.
    serveraccess::TrustSettings trust;

    // A fresh stand-in serving the scenario and a fresh, shown window.
    void start(const std::string& scenario, standin::Options options = {});
    void stop();

    QString serverName() const; // "127.0.0.1,PORT"

    // Log entries written since the last call.
    std::vector<nlohmann::json> newLog();
    static QStringList sqlOf(const std::vector<nlohmann::json>& entries);
    static std::vector<nlohmann::json> loginsOf(const std::vector<nlohmann::json>& entries);
    // The entries of the first connection in the log apart from the progress reader's (the
    // repair connection, say), and of every other one.
    static std::vector<nlohmann::json> firstConnection(const std::vector<nlohmann::json>& entries);
    static std::vector<nlohmann::json> otherConnections(const std::vector<nlohmann::json>& entries);
    // The entries without the progress reader's connection (its login and its reads).
    static std::vector<nlohmann::json>
    withoutProgressReader(const std::vector<nlohmann::json>& entries);

    void openList(); // as the operator opens the database list
    void connectAs(const QString& serverText, const QString& password);
    bool selectDatabase(const QString& name);
    // Selects the database and presses "修复(O)" as the operator does (the statement log
    // starts afresh); the message boxes shown, "kind:text" each, joined by "|".
    QString repair(const QString& database);

    // The window's progress dialog while work runs, or null.
    window::ProgressDialog* progressDialog() const;
    // Runs action once, ms milliseconds from now, inside whatever event loop runs then
    // (the window's own waits included).
    static void after(int ms, std::function<void()> action);
    // Presses the progress dialog's "取消" as soon as it shows.
    void cancelWhenShown();

  private:
    size_t logSeen_ = 0;
};

} // namespace testsupport
