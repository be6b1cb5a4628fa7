#include "standin/state/Catalogue.h"

#include "standin/base/Text.h"

namespace standin {

Catalogue::Catalogue(const std::vector<DatabaseConfig>& databases, SqlDateTime startedAt,
                     const std::function<uint16_t(int)>& allocatePhantomSpid) {
    int phantomCount = 0;
    for (const auto& config : databases) {
        Database db;
        db.name = config.name;
        db.dbid = config.dbid;
        db.damage = config.damage;
        db.access = config.access;
        db.checkMs = config.checkMs;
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

Catalogue::Database* Catalogue::find(const std::string& name) {
    for (auto& db : databases_)
        if (equalsNoCase(db.name, name))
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
        // 4096 is the single-user bit, 65536 "checksum" as databases of this age carry it.
        r.status = 65536 | (db.access == DatabaseAccess::SingleUser ? 4096 : 0) |
                   (db.dbid <= 2 || db.dbid == 4 ? 8 : 0);
        r.status2 = db.dbid <= 4 ? 1090520064 : 1627389952;
        r.crdateDays = db.dbid == 2 ? 45000 : 39000 + (db.dbid % 1000); // 2006 onwards
        r.crdateTicks = static_cast<uint32_t>((db.dbid * 7919u) % 25920000u);
        rows.push_back(std::move(r));
    }
    return rows;
}

} // namespace standin
