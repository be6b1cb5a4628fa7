#include "standin/state/Catalogue.h"

#include "standin/base/Text.h"

#include <algorithm>
#include <chrono>

namespace standin {

Catalogue::Catalogue(const std::vector<DatabaseConfig>& databases, SqlDateTime startedAt,
                     const std::function<uint16_t(int)>& allocatePhantomSpid, bool caseSensitive)
    : startedAt_(startedAt), caseSensitive_(caseSensitive) {
    int phantomCount = 0;
    for (const auto& config : databases) {
        Database db;
        db.name = config.name;
        db.dbid = config.dbid;
        db.damage = config.damage;
        db.access = config.access;
        db.checkMs = config.checkMs;
        db.state = config.state;
        db.readOnly = config.readOnly;
        db.standby = config.standby;
        db.recovery = config.recovery;
        db.autoUpdateStatsAsync = config.autoUpdateStatsAsync;
        db.backups = config.backups;
        if (config.lastGoodCheck)
            db.lastGoodCheck = config.lastGoodCheck->resolve(startedAt);
        // Sizes as a new database of that kind has them unless the scenario says: three
        // quarters data, a quarter log.
        const int64_t mb = config.sizeMb > 0 ? config.sizeMb : (config.dbid <= 4 ? 8 : 16);
        db.dataPages = mb * 96;
        db.logPages = mb * 128 - db.dataPages;
        // tempdb is made anew at every start; the others date from the server's setup.
        db.created = config.dbid == 2
                         ? startedAt
                         : SqlDateTime{39000 + (config.dbid % 1000),
                                       static_cast<uint32_t>((config.dbid * 7919u) % 25920000u)};
        for (UserConfig u : config.users) {
            ++phantomCount;
            u.spid = allocatePhantomSpid(u.spid);
            if (u.host.empty())
                u.host = (phantomCount < 10 ? "WS-0" : "WS-") + std::to_string(phantomCount);
            if (u.program.empty())
                u.program = "Microsoft SQL Server Management Studio - Query";
            if (u.loginTime == SqlDateTime{})
                u.loginTime = startedAt;
            if (!u.hostProcess)
                u.hostProcess = 4000 + 4 * static_cast<uint32_t>(u.spid);
            db.phantoms.push_back(u);
        }
        for (auto& t : config.tables) {
            // Stable object ids that look like the server's.
            const int32_t id =
                static_cast<int32_t>(fnv1a(config.name + "." + t.schema + "." + t.name) &
                                     0x7FFFFFFF) |
                0x01000000;
            db.tables.push_back({t, id});
        }
        databases_.push_back(std::move(db));
    }
}

bool Catalogue::sameName(const std::string& a, const std::string& b) const {
    return caseSensitive_ ? a == b : equalsNoCase(a, b);
}

Catalogue::Database* Catalogue::find(const std::string& name) {
    for (auto& db : databases_)
        if (sameName(db.name, name))
            return &db;
    return nullptr;
}

const Catalogue::Database* Catalogue::find(const std::string& name) const {
    return const_cast<Catalogue*>(this)->find(name);
}

const Catalogue::Database* Catalogue::findDbid(int dbid) const {
    for (const auto& db : databases_)
        if (db.dbid == dbid)
            return &db;
    return nullptr;
}

void Catalogue::repairOrReport(ObjectCheck& o, Damage& stored, RepairLevel repair, bool noIndex) {
    o.damage = stored;
    // Repairable damage lives in nonclustered indexes, which NOINDEX skips.
    if (o.damage == Damage::Repairable && noIndex)
        o.damage = Damage::None;
    if (o.damage == Damage::Repairable &&
        (repair == RepairLevel::Rebuild || repair == RepairLevel::AllowDataLoss))
        o.repaired = true;
    if (o.damage == Damage::Unrepairable && repair == RepairLevel::AllowDataLoss)
        o.repaired = true;
    if (o.repaired)
        stored = Damage::None;
}

CheckOutcome Catalogue::check(Database& db, RepairLevel repair, bool noIndex) {
    CheckOutcome out;
    out.database = db.name;
    out.dbid = db.dbid;
    out.durationMs = db.checkMs;
    if (db.damage != Damage::None) {
        ObjectCheck o;
        o.schema = "sys";
        o.name = "sysobjvalues";
        o.objectId = 60;
        o.rows = 120;
        repairOrReport(o, db.damage, repair, noIndex);
        if (o.damage != Damage::None)
            out.databaseLevel = o;
    }
    for (auto& t : db.tables) {
        ObjectCheck o;
        o.schema = t.config.schema;
        o.name = t.config.name;
        o.objectId = t.objectId;
        o.rows = t.config.rows;
        repairOrReport(o, t.config.damage, repair, noIndex);
        out.objects.push_back(o);
    }
    // A CHECKDB that found nothing is the database's last known good check; a read-only
    // database's boot page is not written (docs/database-facts.md).
    const bool clean = !out.databaseLevel &&
                       std::none_of(out.objects.begin(), out.objects.end(),
                                    [](const ObjectCheck& o) { return o.damage != Damage::None; });
    if (clean && !db.readOnly)
        db.lastGoodCheck = toSqlDateTime(std::chrono::system_clock::now());
    return out;
}

Catalogue::Table* Catalogue::findTable(Database& db, const std::string& schema,
                                       const std::string& table) {
    Table* found = nullptr;
    for (auto& t : db.tables)
        if (equalsNoCase(t.config.name, table) &&
            (schema.empty() || equalsNoCase(t.config.schema, schema)))
            found = &t;
    return found;
}

CheckOutcome Catalogue::check(Database& db, Table& table, RepairLevel repair, bool noIndex) {
    CheckOutcome out;
    out.database = db.name;
    out.dbid = db.dbid;
    out.durationMs = table.config.checkMs;
    ObjectCheck o;
    o.schema = table.config.schema;
    o.name = table.config.name;
    o.objectId = table.objectId;
    o.rows = table.config.rows;
    repairOrReport(o, table.config.damage, repair, noIndex);
    out.objects.push_back(o);
    return out;
}

std::vector<std::pair<std::string, std::string>>
Catalogue::tablesOf(const std::string& database) const {
    std::vector<std::pair<std::string, std::string>> out;
    if (const Database* db = find(database))
        for (const auto& t : db->tables)
            out.emplace_back(t.config.schema, t.config.name);
    return out;
}

std::vector<SysdatabasesRow> Catalogue::sysdatabases() const {
    std::vector<SysdatabasesRow> rows;
    rows.reserve(databases_.size());
    for (const auto& db : databases_) {
        SysdatabasesRow r;
        r.name = db.name;
        r.dbid = db.dbid;
        // The bits of sysdatabases.status (docs/stand-in-facts.md, "Reading whether a database
        // is single-user"); 65536 "checksum" as databases of this age carry it, 8 "trunc. log
        // on chkpt." for the simple recovery model.
        r.status = 65536 | (db.recovery == RecoveryModel::Simple ? 8 : 0);
        if (db.access == DatabaseAccess::SingleUser)
            r.status |= 4096;
        if (db.access == DatabaseAccess::RestrictedUser)
            r.status |= 2048;
        if (db.readOnly)
            r.status |= 1024;
        switch (db.state) {
        case DatabaseState::Offline:
            r.status |= 512;
            break;
        case DatabaseState::Restoring:
            r.status |= 32;
            break;
        case DatabaseState::Recovering:
            r.status |= 128;
            break;
        case DatabaseState::Suspect:
            r.status |= 256;
            break;
        case DatabaseState::Emergency:
            r.status |= 32768;
            break;
        case DatabaseState::RecoveryPending:
        case DatabaseState::Online:
            break;
        }
        r.status2 = db.dbid <= 4 ? 1090520064 : 1627389952;
        r.crdateDays = db.created.days;
        r.crdateTicks = db.created.ticks;
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<DatabaseFacts> Catalogue::facts() const {
    std::vector<DatabaseFacts> out;
    for (const auto& db : databases_) {
        DatabaseFacts f;
        f.name = db.name;
        f.dbid = db.dbid;
        f.state = db.state;
        f.access = db.access;
        f.readOnly = db.readOnly;
        f.standby = db.standby;
        f.recovery = db.recovery;
        f.autoUpdateStatsAsync = db.autoUpdateStatsAsync;
        f.dataPages = db.dataPages;
        f.logPages = db.logPages;
        f.lastGoodCheck = db.lastGoodCheck;
        f.created = db.created;
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<BackupRow> Catalogue::backups() const {
    std::vector<BackupRow> out;
    for (const auto& db : databases_)
        for (const BackupConfig& b : db.backups)
            out.push_back({db.name, b.type, b.finished.resolve(startedAt_)});
    std::sort(out.begin(), out.end(),
              [](const BackupRow& a, const BackupRow& b) { return a.finished < b.finished; });
    return out;
}

} // namespace standin
