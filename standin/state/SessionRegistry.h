#pragma once

// The connected sessions: their ids, the database each is in and the request each runs. Not
// locked: ServerState holds its lock around every use.

#include "standin/base/DateTime.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace standin {

struct Session {
    int id = 0;
    uint16_t spid = 0;
    std::string user;
    // What the client said about itself in LOGIN7, and when it logged in.
    std::string host, program, library;
    uint32_t clientPid = 0;
    SqlDateTime loginTime{};
    std::atomic<bool> killed{false};
    // Given by the session's connection: ends it from outside (ROLLBACK IMMEDIATE), so the
    // state itself never touches a socket. Must not call back into the state.
    std::function<void()> cutOff;
    // Also given by the connection: true once the client has closed its end. Its thread
    // may not have noticed yet, but a session whose client is gone uses no database.
    std::function<bool()> clientGone;
    // While a statement that changes data runs (and when the link went during one): the
    // database it works on. Only the session's own thread touches it.
    std::optional<std::string> changing;
};

// What a session is running, as sys.dm_exec_requests shows it.
struct RequestInfo {
    std::string command; // "SELECT", "DBCC TABLE CHECK", ...
    std::string status = "running";
    SqlDateTime start{};
    int64_t startMs = 0; // on the caller's steady clock, for the elapsed time
    float percentComplete = 0;
    int dbid = 0;
    // The batch it runs now (inside a procedure, the dynamic batch it exec()s) and that
    // text's handle, as sql_handle shows it.
    std::string sqlText, sqlHandle;
};

// One session as the session views show it: a connected client, or another user the scenario
// puts inside a database.
struct SessionRow {
    uint16_t spid = 0;
    std::string login, host, program, library;
    uint32_t hostProcess = 0;
    SqlDateTime loginTime{};
    int dbid = 0;
    bool connected = true; // false: a user of the scenario, idle since it logged in
    std::optional<RequestInfo> request;
    SqlDateTime lastRequestStart{}, lastRequestEnd{};
};

class SessionRegistry {
  public:
    // Session ids for new connections: 51 up, skipping those in use, as the server hands them.
    uint16_t allocateSpid();
    void reserveSpid(uint16_t spid) { spidsInUse_.insert(spid); }
    bool spidInUse(uint16_t spid) const { return spidsInUse_.count(spid) > 0; }
    void releaseSpid(uint16_t spid) { spidsInUse_.erase(spid); }

    void add(Session* s) { sessions_[s->id] = s; }
    void remove(int id); // its database and request too
    Session* session(int id) const { return sessions_.at(id); }
    const std::map<int, Session*>& sessions() const { return sessions_; }

    // The database a session is in (the catalogue's spelling), if any.
    const std::string* databaseOf(int id) const;
    void setDatabase(int id, const std::string& database) { sessionDb_[id] = database; }
    void clearDatabase(int id) { sessionDb_.erase(id); }

    void beginRequest(int id, RequestInfo request);
    RequestInfo* request(int id);
    void endRequest(int id, SqlDateTime end);
    // The row of a connected session, dbid left for the caller.
    SessionRow row(const Session& s) const;

  private:
    std::map<int, Session*> sessions_;
    std::map<int, std::string> sessionDb_;
    std::map<int, RequestInfo> requests_;                            // by session
    std::map<int, std::pair<SqlDateTime, SqlDateTime>> lastRequest_; // start, end; by session
    std::set<uint16_t> spidsInUse_;
    uint16_t nextSpid_ = 51;
};

} // namespace standin
