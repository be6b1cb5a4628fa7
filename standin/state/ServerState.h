#pragma once

// Everything connections share, behind one lock where the parts meet: the sessions
// (SessionRegistry), the databases with their checks (Catalogue) and the injected faults
// (FaultBook, locked on its own). Nothing here ever sleeps or does I/O.

#include "standin/state/Catalogue.h"
#include "standin/state/FaultBook.h"
#include "standin/state/Scenario.h"
#include "standin/state/SessionRegistry.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct AccessOutcome {
    // SingleUserTaken: the database is in single-user mode and another session holds it.
    // RollingBack: the statement may end the other sessions, but one of them is being rolled
    // back and ends only when that is done.
    enum Status { Ok, Missing, OthersPresent, SingleUserTaken, RollingBack } status = Ok;
    std::string database;
    int disconnected = 0;
};

class ServerState {
  public:
    // startedAt: the login time of the scenario's other users that name none.
    ServerState(Scenario scenario, SqlDateTime startedAt);

    const ServerConfig& server() const { return server_; }
    bool loginValid(const std::string& user, const std::string& password) const;
    const std::optional<KerberosConfig>& kerberos() const { return kerberos_; }
    // The scenario's spelling of a Windows login, found without regard to case.
    std::optional<std::string> windowsLogin(const std::string& name) const;

    // Session ids for new connections: 51 up, skipping those in use, as the server hands them.
    uint16_t allocateSpid();
    void releaseSpid(uint16_t spid);

    void addSession(Session* s);
    // Also leaves its database and ends its request. A session whose link went while a
    // statement that changes data ran (s->changing) stays instead, holding that database,
    // for the scenario's rollback time: true then, and its session id stays taken.
    bool removeSession(Session* s);

    void beginRequest(const Session& s, RequestInfo request);
    // The running request's phase, progress and database (dbid 0: the session's own).
    void updateRequest(const Session& s, const std::string& command, float percentComplete,
                       int dbid = 0, const std::string& status = "running");
    void endRequest(const Session& s, SqlDateTime end);
    std::vector<SessionRow> sessionRows() const; // by session id

    std::optional<std::string> canonicalName(const std::string& database) const;
    std::optional<std::string> nameOfDbid(int dbid) const;
    std::optional<int> dbidOf(const std::string& database) const;
    std::optional<DatabaseAccess> userAccess(const std::string& database) const;
    std::optional<DatabaseState> databaseState(const std::string& database) const;
    // Whether two database names name the same database under the server's collation.
    bool sameName(const std::string& a, const std::string& b) const;
    std::string currentDatabase(const Session& s) const;

    enum class EnterResult { Ok, Missing, Busy };
    // Moves the session into the database; `database` becomes the catalogue spelling. A
    // database that cannot be opened (OFFLINE, RESTORING, ...) counts as Missing here; USE
    // asks databaseState() first to tell why.
    EnterResult enter(Session& s, std::string& database);

    // A statement of `s` uses the database from outside it (DBCC CHECKDB of it from master):
    // meanwhile the session counts as inside, as the one user of a single-user database.
    void beginUse(const Session& s, const std::string& database);
    void endUse(const Session& s, const std::string& database);

    AccessOutcome setAccess(Session& s, const std::string& database, DatabaseAccess mode,
                            bool disconnectOthers);

    // With apply false, only whether the check can run, on what, and how long it takes;
    // with apply true, the check itself (and the repair).
    CheckOutcome checkDatabase(Session& s, const std::string& database, RepairLevel repair,
                               bool noIndex, bool apply = true);
    // What the check would report now, changing nothing: its report goes out while it still
    // takes its time, the check itself is made at the end.
    CheckOutcome previewCheck(const std::string& database, RepairLevel repair, bool noIndex) const;
    CheckOutcome checkTable(Session& s, const std::string& schema, const std::string& table,
                            RepairLevel repair, bool noIndex, bool apply = true);
    std::vector<std::pair<std::string, std::string>> tablesOf(const std::string& database) const;
    struct UserTable {
        std::string schema, name;
        int32_t objectId = 0;
    };
    // The user tables by object id; nothing when there is no such database.
    std::optional<std::vector<UserTable>> userTables(const std::string& database) const;
    // Another session holds the database in single-user mode: its catalogue is closed to `s`.
    bool heldByOther(const Session& s, const std::string& database) const;

    // The text the session's request runs from now on; its handle stays known afterwards,
    // as a batch's text stays in the server's cache.
    void setRequestText(const Session& s, const std::string& text);
    std::optional<std::string> textOfHandle(const std::string& handle) const;

    std::vector<SysdatabasesRow> sysdatabases() const;
    std::vector<DatabaseFacts> databaseFacts() const;
    std::vector<BackupRow> backups() const;

    // Faults whose pattern occurs in the text, counting each use against its "times".
    std::vector<FaultConfig> takeFaults(const std::string& text);

  private:
    // A session being rolled back after its link went: shown as before, with the rollback as
    // its request, until `untilMs` (steady clock; -1: never).
    struct Lingering {
        SessionRow row;
        std::string database;
        int64_t untilMs = -1;
        bool alive(int64_t nowMs) const { return untilMs < 0 || nowMs < untilMs; }
    };
    void dropEndedRollbacks(); // gives their session ids back
    int lingeringIn(const std::string& database) const;

    int othersInside(const Catalogue::Database& db, const Session& s) const;
    // The scenario's users inside who are no members of sysadmin or db_owner; every login of
    // the stand-in is a sysadmin.
    int unqualifiedInside(const Catalogue::Database& db) const;
    void leaveLocked(Session& s);

    mutable std::mutex mutex_; // over sessions_ and catalogue_
    ServerConfig server_;
    std::vector<LoginConfig> logins_;
    std::optional<KerberosConfig> kerberos_;
    SessionRegistry sessions_;
    Catalogue catalogue_;
    FaultBook faults_;
    std::vector<Lingering> lingering_;
    std::map<std::string, std::string> texts_; // sql_handle to text
};

// A batch's sql_handle: 20 bytes, 0x02 and three zero bytes, then a hash of the text (real
// handles of batches are hashes of their text; the hash itself is the stand-in's own).
std::string sqlHandleOf(const std::string& text);

} // namespace standin
