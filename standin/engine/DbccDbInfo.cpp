#include "standin/engine/DbccDbInfo.h"

#include "standin/base/CodePage.h"

#include <cstdio>
#include <cstdlib>

namespace standin {

DbccDbInfo::DbccDbInfo(const ServerState& state, const Session& session, TokenWriter& out,
                       msg::Raise raise)
    : state_(state), session_(session), out_(out), raise_(std::move(raise)) {}

std::optional<uint64_t> DbccDbInfo::run(const DbccStatement& s) {
    std::string db = state_.currentDatabase(session_);
    if (s.target && s.target->kind == SqlToken::Number) {
        const int id = std::atoi(s.target->text.c_str());
        if (id != 0) {
            const auto name = state_.nameOfDbid(id);
            if (!name) {
                raise_(msg::dbccNoDatabaseId(id));
                return std::nullopt;
            }
            db = *name;
        }
    } else if (s.target) {
        db = s.target->text;
    }
    const std::optional<std::string> canonical = state_.canonicalName(db);
    if (!canonical) {
        raise_(msg::dbccNoDatabase(db));
        return std::nullopt;
    }
    if (auto why = msg::databaseUnavailable(*state_.databaseState(*canonical), *canonical)) {
        raise_(*why);
        return std::nullopt;
    }
    if (state_.heldByOther(session_, *canonical)) {
        raise_(msg::singleUserInUse(*canonical));
        return std::nullopt;
    }
    DatabaseFacts d;
    for (const DatabaseFacts& f : state_.databaseFacts())
        if (f.name == *canonical)
            d = f;
    std::optional<uint64_t> rows;
    if (s.tableResults) {
        const ProductVersion& v = state_.server().version;
        const int version = v.major() == 8    ? 539
                            : v.major() == 9  ? 611
                            : v.major() == 10 ? (v.minor() >= 50 ? 661 : 655)
                                              : 706 + (v.major() - 11) * 76;
        char address[32];
        std::snprintf(address, sizeof address, "DBINFO @0x%016X", 0x17D8E048u + 0x2000u * d.dbid);
        const std::string never = "1900-01-01 00:00:00.000";
        const std::string lastGood = d.lastGoodCheck ? formatSqlDateTime(*d.lastGoodCheck) : never;
        std::vector<std::pair<std::string, std::string>> fields = {
            {"dbi_dbid", std::to_string(d.dbid)},
            {"dbi_status", std::to_string(65536 | (d.readOnly ? 1024 : 0))},
            {"dbi_nextid", std::to_string(2073058421 + d.dbid)},
            {"dbi_dbname", d.name},
            {"dbi_maxDbTimestamp", "2000"},
            {"dbi_version", std::to_string(version)},
            {"dbi_createVersion", std::to_string(version)},
            {"dbi_ESVersion", "0"},
            {"dbi_nextseqnum", never},
            {"dbi_crdate", formatSqlDateTime(d.created)},
            {"dbi_filegeneration", "0"},
            {"dbi_RebuildLogs", "0"},
            {"dbi_dbccFlags", "2"}};
        // SQL Server 2000's boot page has no last known good check.
        if (v.major() >= 9) {
            fields.emplace_back("dbi_dbccLastKnownGood", lastGood);
            // 2008 R2 lists the field twice (docs/database-facts.md).
            if (v.major() == 10 && v.minor() == 50)
                fields.emplace_back("dbi_dbccLastKnownGood", never);
        }
        fields.emplace_back("dbi_LastLogBackupTime", never);
        out_.colMetadata({{"ParentObject", ColumnType::VarChar, 255, true},
                          {"Object", ColumnType::VarChar, 255, true},
                          {"Field", ColumnType::VarChar, 255, true},
                          {"VALUE", ColumnType::VarChar, 255, true}});
        const CodePage codePage(state_.server().codePage());
        for (const auto& [field, value] : fields) {
            out_.beginRow();
            out_.varcharValue(std::string_view("DBINFO STRUCTURE:"));
            out_.varcharValue(std::string_view(address));
            out_.varcharValue(field);
            out_.varcharValue(codePage.encode(value));
        }
        rows = fields.size();
    }
    if (!s.noInfoMessages)
        raise_(msg::dbccCompleted());
    return rows;
}

} // namespace standin
