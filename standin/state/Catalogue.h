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

struct ObjectCheck {
    std::string schema, name;
    int32_t objectId = 0;
    int64_t rows = 0;
    Damage damage = Damage::None; // what the check found
    bool repaired = false;
};

struct CheckOutcome {
    enum Status { Ok, Missing, NotSingleUser, Busy } status = Ok;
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
    };

    // The scenario's other users get their session ids from `allocatePhantomSpid` (given the
    // id they ask for, 0 for any) and `startedAt` as their login time when they name none.
    Catalogue(const std::vector<DatabaseConfig>& databases, SqlDateTime startedAt,
              const std::function<uint16_t(int)>& allocatePhantomSpid);

    Database* find(const std::string& name);
    const Database* find(const std::string& name) const;
    const Database* findDbid(int dbid) const;
    const std::vector<Database>& databases() const { return databases_; }

    // The whole database's check (and repair) as it stands now, user tables in order.
    CheckOutcome check(Database& db, RepairLevel repair, bool noIndex);
    // One table's; nullptr when the database has no such table.
    Table* findTable(Database& db, const std::string& schema, const std::string& table);
    CheckOutcome check(Database& db, Table& table, RepairLevel repair, bool noIndex);

    std::vector<std::pair<std::string, std::string>> tablesOf(const std::string& database) const;
    std::vector<SysdatabasesRow> sysdatabases() const;

  private:
    static void repairOrReport(ObjectCheck& o, Damage& stored, RepairLevel repair, bool noIndex);

    std::vector<Database> databases_; // by dbid
};

} // namespace standin
