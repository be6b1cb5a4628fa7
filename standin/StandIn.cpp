#include "standin/StandIn.h"

#include "standin/net/BrowserResponder.h"
#include "standin/net/ServerTls.h"
#include "standin/net/TdsListener.h"
#include "standin/state/Scenario.h"
#include "standin/state/ServerState.h"
#include "standin/state/StatementLog.h"

namespace standin {

StandIn::StandIn(const std::string& scenarioJson, Options options)
    : options_(std::move(options)),
      state_(std::make_unique<ServerState>(parseScenario(scenarioJson),
                                           toSqlDateTime(std::chrono::system_clock::now()))),
      log_(std::make_unique<StatementLog>(options_.logPath)) {}

StandIn::~StandIn() {
    stop();
}

void StandIn::start() {
    ConnectionLimits limits;
    limits.loginTimeoutMs = options_.loginTimeoutMs;
    tds_ = std::make_unique<TdsListener>(*state_, *log_, limits);
    tds_->start(options_.listen.host, options_.listen.port, options_.allowRemote);
    if (options_.browser) {
        const ServerConfig& sv = state_->server();
        browser_ = std::make_unique<BrowserResponder>(
            BrowserInfo{sv.host, sv.instance, sv.version.text(), tds_->port()});
        try {
            browser_->start(options_.browser->host, options_.browser->port, options_.allowRemote);
        } catch (...) {
            browser_.reset();
            tds_->stop();
            tds_.reset();
            throw;
        }
    }
}

void StandIn::stop() {
    if (browser_)
        browser_->stop();
    if (tds_)
        tds_->stop();
}

uint16_t StandIn::tdsPort() const {
    return tds_ ? tds_->port() : 0;
}

uint16_t StandIn::browserPort() const {
    return browser_ ? browser_->port() : 0;
}

std::vector<std::string> StandIn::logLines() const {
    return log_->lines();
}

std::vector<LogEntry> StandIn::logEntries() const {
    return log_->entries();
}

std::optional<std::string> StandIn::userAccess(const std::string& database) const {
    if (auto access = state_->userAccess(database))
        return std::string(accessKeyword(*access));
    return std::nullopt;
}

std::string StandIn::certificatePem() {
    return ServerTls::certificatePem();
}

} // namespace standin
