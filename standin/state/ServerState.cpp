#include "standin/state/ServerState.h"

#include "standin/base/DateTime.h"
#include "standin/base/Text.h"

#include <algorithm>
#include <chrono>

namespace standin {

namespace {

// The scenario's other users: their own session ids first, then the free ones from 100.
SessionRegistry& reservePhantomSpids(SessionRegistry& sessions, const Scenario& scenario) {
    for (const auto& config : scenario.databases)
        for (const UserConfig& u : config.users)
            if (u.spid)
                sessions.reserveSpid(static_cast<uint16_t>(u.spid));
    return sessions;
}

} // namespace

ServerState::ServerState(Scenario scenario, SqlDateTime startedAt)
    : server_(std::move(scenario.server)), logins_(std::move(scenario.logins)),
      kerberos_(std::move(scenario.kerberos)),
      catalogue_(
          scenario.databases, startedAt,
          [&sessions = reservePhantomSpids(sessions_, scenario),
           next = uint16_t{100}](int wanted) mutable -> uint16_t {
              if (wanted)
                  return static_cast<uint16_t>(wanted);
              while (sessions.spidInUse(next))
                  ++next;
              sessions.reserveSpid(next);
              return next;
          },
          server_.caseSensitive()),
      faults_(std::move(scenario.faults)) {}

bool ServerState::loginValid(const std::string& user, const std::string& password) const {
    for (const auto& l : logins_)
        if (equalsNoCase(l.name, user) && l.password == password)
            return true;
    return false;
}

std::optional<std::string> ServerState::windowsLogin(const std::string& name) const {
    if (kerberos_)
        for (const auto& l : kerberos_->windowsLogins)
            if (equalsNoCase(l, name))
                return l;
    return std::nullopt;
}

uint16_t ServerState::allocateSpid() {
    std::lock_guard lock(mutex_);
    dropEndedRollbacks();
    return sessions_.allocateSpid();
}

void ServerState::releaseSpid(uint16_t spid) {
    std::lock_guard lock(mutex_);
    sessions_.releaseSpid(spid);
}

void ServerState::addSession(Session* s) {
    std::lock_guard lock(mutex_);
    sessions_.add(s);
}

bool ServerState::removeSession(Session* s) {
    std::lock_guard lock(mutex_);
    bool stays = s->changing.has_value() && !s->killed;
    if (stays) {
        Lingering l;
        l.row = sessions_.row(*s);
        const Catalogue::Database* db = catalogue_.find(*s->changing);
        stays = db != nullptr;
        if (db) {
            l.database = db->name;
            l.row.dbid = db->dbid;
            // sp_who and sysprocesses show such a session as KILLED/ROLLBACK, "rollback".
            RequestInfo rollback;
            rollback.start = toSqlDateTime(std::chrono::system_clock::now());
            rollback.startMs = steadyMilliseconds();
            rollback.command = "KILLED/ROLLBACK";
            rollback.status = "rollback";
            rollback.dbid = db->dbid;
            rollback.percentComplete = 0;
            l.row.request = rollback;
            l.untilMs = server_.rollbackMs < 0 ? -1 : steadyMilliseconds() + server_.rollbackMs;
            lingering_.push_back(std::move(l));
        }
    }
    leaveLocked(*s);
    sessions_.remove(s->id);
    return stays;
}

void ServerState::dropEndedRollbacks() {
    const int64_t now = steadyMilliseconds();
    for (auto it = lingering_.begin(); it != lingering_.end();) {
        if (it->alive(now)) {
            ++it;
        } else {
            sessions_.releaseSpid(it->row.spid);
            it = lingering_.erase(it);
        }
    }
}

int ServerState::lingeringIn(const std::string& database) const {
    const int64_t now = steadyMilliseconds();
    int n = 0;
    for (const Lingering& l : lingering_)
        if (l.database == database && l.alive(now))
            ++n;
    return n;
}

void ServerState::beginRequest(const Session& s, RequestInfo request) {
    std::lock_guard lock(mutex_);
    sessions_.beginRequest(s.id, std::move(request));
}

void ServerState::updateRequest(const Session& s, const std::string& command, float percentComplete,
                                int dbid, const std::string& status) {
    std::lock_guard lock(mutex_);
    RequestInfo* r = sessions_.request(s.id);
    if (!r)
        return;
    r->command = command;
    r->percentComplete = percentComplete;
    r->status = status;
    if (dbid) {
        r->dbid = dbid;
    } else if (const std::string* name = sessions_.databaseOf(s.id)) {
        if (const Catalogue::Database* d = catalogue_.find(*name))
            r->dbid = d->dbid;
    }
}

void ServerState::endRequest(const Session& s, SqlDateTime end) {
    std::lock_guard lock(mutex_);
    sessions_.endRequest(s.id, end);
}

std::vector<SessionRow> ServerState::sessionRows() const {
    std::lock_guard lock(mutex_);
    std::vector<SessionRow> rows;
    for (const Catalogue::Database& db : catalogue_.databases())
        for (const UserConfig& u : db.phantoms) {
            SessionRow r;
            r.spid = static_cast<uint16_t>(u.spid);
            r.login = u.login;
            r.host = u.host;
            r.program = u.program;
            r.library = "ODBC";
            r.hostProcess = u.hostProcess;
            r.loginTime = u.loginTime;
            r.dbid = db.dbid;
            r.connected = false;
            r.lastRequestStart = r.lastRequestEnd = u.loginTime;
            rows.push_back(std::move(r));
        }
    const int64_t now = steadyMilliseconds();
    for (const Lingering& l : lingering_)
        if (l.alive(now))
            rows.push_back(l.row);
    for (const auto& [id, s] : sessions_.sessions()) {
        SessionRow r = sessions_.row(*s);
        if (const std::string* name = sessions_.databaseOf(id))
            if (const Catalogue::Database* d = catalogue_.find(*name))
                r.dbid = d->dbid;
        rows.push_back(std::move(r));
    }
    std::sort(rows.begin(), rows.end(),
              [](const SessionRow& a, const SessionRow& b) { return a.spid < b.spid; });
    return rows;
}

std::optional<std::string> ServerState::canonicalName(const std::string& database) const {
    std::lock_guard lock(mutex_);
    if (const Catalogue::Database* db = catalogue_.find(database))
        return db->name;
    return std::nullopt;
}

std::optional<std::string> ServerState::nameOfDbid(int dbid) const {
    std::lock_guard lock(mutex_);
    if (const Catalogue::Database* db = catalogue_.findDbid(dbid))
        return db->name;
    return std::nullopt;
}

std::optional<int> ServerState::dbidOf(const std::string& database) const {
    std::lock_guard lock(mutex_);
    if (const Catalogue::Database* db = catalogue_.find(database))
        return db->dbid;
    return std::nullopt;
}

std::optional<DatabaseAccess> ServerState::userAccess(const std::string& database) const {
    std::lock_guard lock(mutex_);
    if (const Catalogue::Database* db = catalogue_.find(database))
        return db->access;
    return std::nullopt;
}

std::optional<DatabaseState> ServerState::databaseState(const std::string& database) const {
    std::lock_guard lock(mutex_);
    if (const Catalogue::Database* db = catalogue_.find(database))
        return db->state;
    return std::nullopt;
}

bool ServerState::sameName(const std::string& a, const std::string& b) const {
    return catalogue_.sameName(a, b);
}

std::string ServerState::currentDatabase(const Session& s) const {
    std::lock_guard lock(mutex_);
    const std::string* name = sessions_.databaseOf(s.id);
    return name ? *name : std::string();
}

int ServerState::othersInside(const Catalogue::Database& db, const Session& s) const {
    int others = static_cast<int>(db.phantoms.size()) + lingeringIn(db.name);
    std::set<int> counted;
    auto count = [&](int id) {
        if (id == s.id || !counted.insert(id).second)
            return;
        const Session* other = sessions_.session(id);
        if (!(other->clientGone && other->clientGone()))
            ++others;
    };
    for (int id : db.sessions)
        count(id);
    for (int id : db.users)
        count(id);
    return others;
}

int ServerState::unqualifiedInside(const Catalogue::Database& db) const {
    return static_cast<int>(std::count_if(db.phantoms.begin(), db.phantoms.end(),
                                          [](const UserConfig& u) { return !u.privileged; }));
}

void ServerState::beginUse(const Session& s, const std::string& database) {
    std::lock_guard lock(mutex_);
    if (Catalogue::Database* db = catalogue_.find(database))
        db->users.insert(s.id);
}

void ServerState::endUse(const Session& s, const std::string& database) {
    std::lock_guard lock(mutex_);
    if (Catalogue::Database* db = catalogue_.find(database))
        if (auto it = db->users.find(s.id); it != db->users.end())
            db->users.erase(it);
}

void ServerState::leaveLocked(Session& s) {
    const std::string* name = sessions_.databaseOf(s.id);
    if (!name)
        return;
    if (Catalogue::Database* db = catalogue_.find(*name))
        db->sessions.erase(s.id);
    sessions_.clearDatabase(s.id);
}

ServerState::EnterResult ServerState::enter(Session& s, std::string& database) {
    std::lock_guard lock(mutex_);
    Catalogue::Database* db = catalogue_.find(database);
    if (!db || (db->state != DatabaseState::Online && db->state != DatabaseState::Emergency))
        return EnterResult::Missing;
    database = db->name;
    if (db->access == DatabaseAccess::SingleUser && othersInside(*db, s) > 0)
        return EnterResult::Busy;
    leaveLocked(s);
    db->sessions.insert(s.id);
    sessions_.setDatabase(s.id, db->name);
    return EnterResult::Ok;
}

AccessOutcome ServerState::setAccess(Session& s, const std::string& database, DatabaseAccess mode,
                                     bool disconnectOthers) {
    std::lock_guard lock(mutex_);
    AccessOutcome out;
    Catalogue::Database* db = catalogue_.find(database);
    if (!db) {
        out.status = AccessOutcome::Missing;
        return out;
    }
    out.database = db->name;
    // While another session holds the database in single-user mode nothing about it changes,
    // not even to the mode it has; entering single-user mode needs the database to itself,
    // restricted mode only needs those gone who may not stay.
    const bool taken = db->access == DatabaseAccess::SingleUser && othersInside(*db, s) > 0;
    if (!taken && mode == db->access)
        return out;
    const bool everyone = taken || mode == DatabaseAccess::SingleUser;
    const int inTheWay = everyone                                 ? othersInside(*db, s)
                         : mode == DatabaseAccess::RestrictedUser ? unqualifiedInside(*db)
                                                                  : 0;
    if (inTheWay > 0) {
        if (!disconnectOthers) {
            out.status = taken ? AccessOutcome::SingleUserTaken : AccessOutcome::OthersPresent;
            return out;
        }
        out.disconnected = everyone ? othersInside(*db, s) - lingeringIn(db->name) : inTheWay;
        std::vector<UserConfig> staying;
        for (const UserConfig& u : db->phantoms) {
            if (!everyone && u.privileged)
                staying.push_back(u);
            else
                sessions_.releaseSpid(static_cast<uint16_t>(u.spid));
        }
        db->phantoms = staying;
        if (everyone) {
            std::set<int> victims(db->sessions.begin(), db->sessions.end());
            victims.insert(db->users.begin(), db->users.end());
            for (int id : victims) {
                if (id == s.id)
                    continue;
                Session* victim = sessions_.session(id);
                victim->killed = true;
                if (victim->cutOff)
                    victim->cutOff();
                db->sessions.erase(id);
                db->users.erase(id);
                if (const std::string* in = sessions_.databaseOf(id); in && *in == db->name)
                    sessions_.clearDatabase(id);
            }
            // A session being rolled back cannot be ended sooner: the statement waits for it.
            if (lingeringIn(db->name) > 0) {
                out.status = AccessOutcome::RollingBack;
                return out;
            }
        }
    }
    db->access = mode;
    return out;
}

CheckOutcome ServerState::checkDatabase(Session& s, const std::string& database, RepairLevel repair,
                                        bool noIndex, bool apply) {
    std::lock_guard lock(mutex_);
    CheckOutcome out;
    Catalogue::Database* db = catalogue_.find(database);
    if (!db) {
        out.status = CheckOutcome::Missing;
        return out;
    }
    out.database = db->name;
    out.dbid = db->dbid;
    out.durationMs = db->checkMs;
    out.state = db->state;
    if (db->state != DatabaseState::Online && db->state != DatabaseState::Emergency) {
        out.status = CheckOutcome::Unavailable;
        return out;
    }
    if (db->access == DatabaseAccess::SingleUser && othersInside(*db, s) > 0) {
        out.status = CheckOutcome::Busy;
        return out;
    }
    if (repair != RepairLevel::None && db->access != DatabaseAccess::SingleUser) {
        out.status = CheckOutcome::NotSingleUser;
        return out;
    }
    if (!apply)
        return out;
    return catalogue_.check(*db, repair, noIndex);
}

CheckOutcome ServerState::previewCheck(const std::string& database, RepairLevel repair,
                                       bool noIndex) const {
    std::lock_guard lock(mutex_);
    const Catalogue::Database* db = catalogue_.find(database);
    if (!db) {
        CheckOutcome out;
        out.status = CheckOutcome::Missing;
        return out;
    }
    Catalogue::Database copy = *db;
    return Catalogue::check(copy, repair, noIndex);
}

CheckOutcome ServerState::checkTable(Session& s, const std::string& schema,
                                     const std::string& table, RepairLevel repair, bool noIndex,
                                     bool apply) {
    std::lock_guard lock(mutex_);
    CheckOutcome out;
    const std::string* name = sessions_.databaseOf(s.id);
    Catalogue::Database* db = name ? catalogue_.find(*name) : nullptr;
    Catalogue::Table* found = db ? catalogue_.findTable(*db, schema, table) : nullptr;
    if (!found) {
        out.status = CheckOutcome::Missing;
        return out;
    }
    out.database = db->name;
    out.dbid = db->dbid;
    out.durationMs = found->config.checkMs;
    if (repair != RepairLevel::None && db->access != DatabaseAccess::SingleUser) {
        out.status = CheckOutcome::NotSingleUser;
        return out;
    }
    if (!apply)
        return out;
    return catalogue_.check(*db, *found, repair, noIndex);
}

std::vector<std::pair<std::string, std::string>>
ServerState::tablesOf(const std::string& database) const {
    std::lock_guard lock(mutex_);
    return catalogue_.tablesOf(database);
}

std::vector<SysdatabasesRow> ServerState::sysdatabases() const {
    std::lock_guard lock(mutex_);
    return catalogue_.sysdatabases();
}

std::vector<DatabaseFacts> ServerState::databaseFacts() const {
    std::lock_guard lock(mutex_);
    return catalogue_.facts();
}

std::vector<BackupRow> ServerState::backups() const {
    std::lock_guard lock(mutex_);
    return catalogue_.backups();
}

std::vector<FaultConfig> ServerState::takeFaults(const std::string& text) {
    return faults_.take(text);
}

std::optional<std::vector<ServerState::UserTable>>
ServerState::userTables(const std::string& database) const {
    std::lock_guard lock(mutex_);
    const Catalogue::Database* db = catalogue_.find(database);
    if (!db)
        return std::nullopt;
    std::vector<UserTable> out;
    for (const Catalogue::Table& t : db->tables)
        out.push_back({t.config.schema, t.config.name, t.objectId});
    std::sort(out.begin(), out.end(),
              [](const UserTable& a, const UserTable& b) { return a.objectId < b.objectId; });
    return out;
}

bool ServerState::heldByOther(const Session& s, const std::string& database) const {
    std::lock_guard lock(mutex_);
    const Catalogue::Database* db = catalogue_.find(database);
    return db && db->access == DatabaseAccess::SingleUser && othersInside(*db, s) > 0;
}

void ServerState::setRequestText(const Session& s, const std::string& text) {
    std::lock_guard lock(mutex_);
    RequestInfo* r = sessions_.request(s.id);
    if (!r)
        return;
    r->sqlText = text;
    r->sqlHandle = sqlHandleOf(text);
    texts_[r->sqlHandle] = text;
}

std::optional<std::string> ServerState::textOfHandle(const std::string& handle) const {
    std::lock_guard lock(mutex_);
    const auto it = texts_.find(handle);
    if (it == texts_.end())
        return std::nullopt;
    return it->second;
}

std::string sqlHandleOf(const std::string& text) {
    std::string handle("\x02\x00\x00\x00", 4);
    // FNV-1a, twice with different offsets, for 16 bytes.
    for (uint64_t basis : {0xcbf29ce484222325ULL, 0x84222325cbf29ce4ULL}) {
        uint64_t h = basis;
        for (unsigned char c : text) {
            h ^= c;
            h *= 0x100000001b3ULL;
        }
        for (int i = 0; i < 8; ++i)
            handle += static_cast<char>((h >> (8 * i)) & 0xff);
    }
    return handle;
}

} // namespace standin
