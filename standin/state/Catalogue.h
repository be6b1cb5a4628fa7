#pragma once

// The databases: their modes, tables, damage and the scenario's other users inside, and the
// simulated checks that find and mend the damage. Not locked: ServerState holds its lock
// around every use, since entering a database also concerns the sessions.

#include "standin/base/DatabaseAccess.h"
#include "standin/state/Scenario.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace standin {

enum class RepairLevel { None, Fast, Rebuild, AllowDataLoss };

struct SysdatabasesRow {
    std::string name;
    int dbid = 0;
    int status = 0;
    int status2 = 0;
    int32_t crdateDays = 0;
    uint32_t crdateTicks = 0;
};

// What sys.databases, DATABASEPROPERTYEX and the file views tell of one database.
struct DatabaseFacts {
    std::string name;
    int dbid = 0;
    DatabaseState state = DatabaseState::Online;
    DatabaseAccess access = DatabaseAccess::MultiUser;
    bool readOnly = false;
    bool standby = false;
    RecoveryModel recovery = RecoveryModel::Full;
    bool autoUpdateStatsAsync = false;
    int64_t dataPages = 0, logPages = 0; // 8-KB pages of its data and log file
    std::optional<SqlDateTime> lastGoodCheck;
    SqlDateTime created{};
};

// A row of msdb.dbo.backupset.
struct BackupRow {
    std::string database;
    char type = 'D';
    SqlDateTime finished{};
};

struct ObjectCheck {
    std::string schema, name;
    int32_t objectId = 0;
    int64_t rows = 0;
    Damage damage = Damage::None; // what the check found
    bool repaired = false;
};

struct CheckOutcome {
    // Unavailable: the database is not ONLINE (or EMERGENCY); `state` says which it is.
    enum Status { Ok, Missing, NotSingleUser, Busy, Unavailable } status = Ok;
    DatabaseState state = DatabaseState::Online;
    std::string database; // as the catalogue spells it
    int dbid = 0;
    int durationMs = 0; // what the scenario gives the check
    std::vector<ObjectCheck> objects;
    std::optional<ObjectCheck> databaseLevel; // damage not tied to a user table
};

class Catalogue {
  public:
    struct Table {
        TableConfig config;
        int32_t objectId = 0;
    };
    struct Database {
        std::string name;
        int dbid = 0;
        Damage damage = Damage::None;
        std::vector<Table> tables;
        DatabaseAccess access = DatabaseAccess::MultiUser;
        int checkMs = 0;
        std::vector<UserConfig> phantoms; // the scenario's other users inside
        std::set<int> sessions;           // the connected sessions inside
        // Sessions that use the database from elsewhere while a statement runs (DBCC CHECKDB
        // of it from master), as many times as they do.
        std::multiset<int> users;
        DatabaseState state = DatabaseState::Online;
        bool readOnly = false, standby = false;
        RecoveryModel recovery = RecoveryModel::Full;
        bool autoUpdateStatsAsync = false;
        int64_t dataPages = 0, logPages = 0;
        std::vector<BackupConfig> backups;
        std::optional<SqlDateTime> lastGoodCheck;
        SqlDateTime created{};
    };

    // The scenario's other users get their session ids from `allocatePhantomSpid` (given the
    // id they ask for, 0 for any) and `startedAt` as their login time when they name none.
    // `caseSensitive`: names compare exactly (the server's collation is case-sensitive).
    Catalogue(const std::vector<DatabaseConfig>& databases, SqlDateTime startedAt,
              const std::function<uint16_t(int)>& allocatePhantomSpid, bool caseSensitive);

    // By name, compared as the server's collation compares names.
    Database* find(const std::string& name);
    const Database* find(const std::string& name) const;
    const Database* findDbid(int dbid) const;
    const std::vector<Database>& databases() const { return databases_; }

    // The whole database's check (and repair) as it stands now, user tables in order.
    static CheckOutcome check(Database& db, RepairLevel repair, bool noIndex);
    // One table's; nullptr when the database has no such table.
    Table* findTable(Database& db, const std::string& schema, const std::string& table);
    CheckOutcome check(Database& db, Table& table, RepairLevel repair, bool noIndex);

    std::vector<std::pair<std::string, std::string>> tablesOf(const std::string& database) const;
    std::vector<SysdatabasesRow> sysdatabases() const;
    std::vector<DatabaseFacts> facts() const;
    std::vector<BackupRow> backups() const;
    bool sameName(const std::string& a, const std::string& b) const;

  private:
    static void repairOrReport(ObjectCheck& o, Damage& stored, RepairLevel repair, bool noIndex);

    std::vector<Database> databases_; // by dbid
    SqlDateTime startedAt_{};
    bool caseSensitive_ = false;
};

} // namespace standin
