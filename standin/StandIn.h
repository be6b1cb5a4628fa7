#pragma once

// The SQL Server stand-in: a TDS server and an optional SSRP responder serving one scenario.

#include "standin/state/StatementLog.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct Endpoint {
    std::string host = "127.0.0.1";
    uint16_t port = 0; // 0 = pick a free port
};

struct Options {
    Endpoint listen;                 // TDS
    std::optional<Endpoint> browser; // SSRP responder on UDP, off unless set
    std::string logPath;             // statement log file (JSON lines), empty = memory only
    bool allowRemote = false;        // binds loopback only unless set
    int loginTimeoutMs = 15000;      // how long a new connection may take to log in
};

class ServerState;
class TdsListener;
class BrowserResponder;

class StandIn {
  public:
    // Throws std::runtime_error with a clear message on a bad scenario or log path.
    StandIn(const std::string& scenarioJson, Options options);
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    void start(); // binds and serves on background threads; throws on bind failure
    void stop();
    uint16_t tdsPort() const;
    uint16_t browserPort() const;
    std::vector<std::string> logLines() const;
    std::vector<LogEntry> logEntries() const; // the same, as values
    // "SINGLE_USER", "MULTI_USER" or "RESTRICTED_USER"; nullopt when the database doesn't exist
    std::optional<std::string> userAccess(const std::string& database) const;
    // The PEM text of the certificate encrypted connections see (made on first use and shared
    // by every stand-in of the process), for a client that is to verify it. Public part only.
    static std::string certificatePem();

  private:
    Options options_;
    std::unique_ptr<ServerState> state_;
    std::unique_ptr<StatementLog> log_;
    std::unique_ptr<TdsListener> tds_;
    std::unique_ptr<BrowserResponder> browser_;
};

} // namespace standin
