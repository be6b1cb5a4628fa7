#include "standin/state/Scenario.h"

#include "standin/base/Text.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <tuple>

namespace standin {

namespace {

using nlohmann::json;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("scenario: " + what);
}

std::string stringAt(const json& j, const char* key, const std::string& where,
                     std::optional<std::string> fallback = std::nullopt) {
    if (!j.contains(key)) {
        if (fallback)
            return *fallback;
        fail(where + ": missing \"" + key + "\"");
    }
    if (!j[key].is_string())
        fail(where + ": \"" + key + "\" must be a string");
    return j[key].get<std::string>();
}

int64_t intAt(const json& j, const char* key, const std::string& where, int64_t fallback,
              int64_t lo, int64_t hi) {
    if (!j.contains(key))
        return fallback;
    if (!j[key].is_number_integer())
        fail(where + ": \"" + key + "\" must be an integer");
    const int64_t v = j[key].get<int64_t>();
    if (v < lo || v > hi)
        fail(where + ": \"" + key + "\" out of range " + std::to_string(lo) + ".." +
             std::to_string(hi));
    return v;
}

Damage damageAt(const json& j, const std::string& where) {
    const std::string d = stringAt(j, "damage", where, "none");
    if (d == "none")
        return Damage::None;
    if (d == "repairable")
        return Damage::Repairable;
    if (d == "unrepairable")
        return Damage::Unrepairable;
    fail(where + ": \"damage\" must be none, repairable or unrepairable");
}

bool boolAt(const json& j, const char* key, const std::string& where, bool fallback) {
    if (!j.contains(key))
        return fallback;
    if (!j[key].is_boolean())
        fail(where + ": \"" + key + "\" must be true or false");
    return j[key].get<bool>();
}

// "2026-12-15T02:00:00" as written, or "now", "now-1d", "now-36h", "now-90m", "now-30s".
ScenarioTime timeFrom(const std::string& text, const std::string& where) {
    ScenarioTime t;
    if (text.rfind("now", 0) == 0) {
        const std::string rest = text.substr(3);
        if (rest.empty())
            return t;
        static const std::map<char, int64_t> unitMs = {
            {'d', 86400000}, {'h', 3600000}, {'m', 60000}, {'s', 1000}};
        size_t digits = 0;
        if (rest.size() >= 3 && rest[0] == '-' && unitMs.count(rest.back())) {
            digits = rest.size() - 2;
            for (size_t i = 1; i <= digits; ++i)
                if (rest[i] < '0' || rest[i] > '9' || digits > 6)
                    digits = 0;
        }
        if (digits == 0)
            fail(where + ": a relative time reads like now-1d, now-36h, now-90m or now-30s");
        t.beforeStartMs = std::stoll(rest.substr(1, digits)) * unitMs.at(rest.back());
        return t;
    }
    t.at = parseSqlDateTime(text);
    if (!t.at)
        fail(where + ": a time reads like 2026-12-15T02:00:00 or now-1d");
    return t;
}

MessageConfig parseMessage(const json& m, const std::string& where) {
    if (!m.is_object())
        fail(where + " must be an object");
    MessageConfig c;
    c.number = static_cast<int32_t>(intAt(m, "number", where, c.number, 0, 2147483647));
    c.severity = static_cast<uint8_t>(intAt(m, "severity", where, c.severity, 0, 25));
    c.state = static_cast<uint8_t>(intAt(m, "state", where, c.state, 0, 255));
    c.text = stringAt(m, "text", where);
    c.length = static_cast<size_t>(intAt(m, "length", where, 0, 0, 65535));
    c.unpairedSurrogate = boolAt(m, "unpaired_surrogate", where, false);
    if (c.length > 0 && c.text.empty())
        fail(where + ": \"length\" repeats the text, which must not be empty");
    return c;
}

void checkName(const std::string& name, const std::string& where) {
    if (name.empty() || utf16Length(name) > 128)
        fail(where + ": a name must have 1 to 128 characters");
}

FaultConfig parseFault(const json& f, size_t index) {
    const std::string where = "faults[" + std::to_string(index) + "]";
    if (!f.is_object())
        fail(where + " must be an object");
    FaultConfig s;
    s.match = stringAt(f, "match", where);
    if (s.match.empty())
        fail(where + ": \"match\" must not be empty");
    s.delayMs = static_cast<int>(intAt(f, "delay_ms", where, 0, 0, 3600000));
    s.times = static_cast<int>(intAt(f, "times", where, -1, 1, 1000000));
    if (f.contains("after")) {
        if (!f["after"].is_boolean())
            fail(where + ": \"after\" must be true or false");
        s.after = f["after"].get<bool>();
        if (s.after && s.delayMs == 0)
            fail(where + ": \"after\" goes with \"delay_ms\"");
    }
    if (f.contains("action")) {
        const std::string a = stringAt(f, "action", where);
        if (a == "drop")
            s.drop = true;
        else if (a == "flag_error")
            s.flagError = true;
        else
            fail(where + ": \"action\" must be \"drop\" or \"flag_error\"");
    }
    if (f.contains("messages")) {
        if (!f["messages"].is_array() || f["messages"].empty())
            fail(where + ": \"messages\" must be a list of messages");
        size_t k = 0;
        for (const json& m : f["messages"])
            s.messages.push_back(parseMessage(m, where + ".messages[" + std::to_string(k++) + "]"));
    }
    s.instead = boolAt(f, "instead", where, false);
    if (s.instead && s.messages.empty())
        fail(where + ": \"instead\" goes with \"messages\"");
    if (f.contains("error")) {
        const json& e = f["error"];
        if (!e.is_object())
            fail(where + ": \"error\" must be an object");
        s.raise = true;
        s.errorNumber =
            static_cast<int32_t>(intAt(e, "number", where + ".error", 50000, 1, 2147483647));
        s.errorSeverity = static_cast<uint8_t>(intAt(e, "severity", where + ".error", 16, 11, 25));
        s.errorState = static_cast<uint8_t>(intAt(e, "state", where + ".error", 1, 0, 255));
        s.errorText = stringAt(e, "text", where + ".error");
    }
    if (!s.drop && !s.raise && !s.flagError && s.messages.empty() && s.delayMs == 0)
        fail(where + ": needs \"delay_ms\", \"error\", \"messages\" or \"action\"");
    return s;
}

TableConfig parseTable(const json& t, const std::string& where) {
    TableConfig s;
    if (t.is_string()) {
        s.name = t.get<std::string>();
    } else if (t.is_object()) {
        s.name = stringAt(t, "name", where);
        s.schema = stringAt(t, "schema", where, "dbo");
        s.damage = damageAt(t, where);
        s.rows = intAt(t, "rows", where, -1, 0, 1000000000000LL);
        s.checkMs = static_cast<int>(intAt(t, "check_ms", where, 0, 0, 3600000));
    } else {
        fail(where + " must be a name or an object");
    }
    checkName(s.name, where);
    checkName(s.schema, where);
    if (s.rows < 0) // a stable, name-derived count so the output does not change between runs
        s.rows = 100 + static_cast<int64_t>(fnv1a(s.name) % 5000);
    return s;
}

UserConfig parseUser(const json& u, const std::string& where) {
    if (!u.is_object())
        fail(where + " must be an object");
    UserConfig c;
    c.login = stringAt(u, "login", where, c.login);
    c.host = stringAt(u, "host", where, "");
    c.program = stringAt(u, "program", where, "");
    c.spid = static_cast<int>(intAt(u, "spid", where, 0, 51, 32767));
    c.hostProcess = static_cast<uint32_t>(intAt(u, "host_process_id", where, 0, 0, 4294967295LL));
    c.privileged = boolAt(u, "privileged", where, false);
    checkName(c.login, where);
    if (utf16Length(c.host) > 128 || utf16Length(c.program) > 128)
        fail(where + ": host and program have at most 128 characters");
    if (u.contains("login_time")) {
        const auto t = parseSqlDateTime(stringAt(u, "login_time", where));
        if (!t)
            fail(where + ": \"login_time\" must read like 2026-12-16T08:30:00");
        c.loginTime = *t;
    }
    return c;
}

DatabaseConfig parseDatabase(const json& d, size_t index) {
    const std::string where = "databases[" + std::to_string(index) + "]";
    if (!d.is_object())
        fail(where + " must be an object");
    DatabaseConfig s;
    s.name = stringAt(d, "name", where);
    checkName(s.name, where);
    s.dbid = static_cast<int>(intAt(d, "dbid", where, 0, 1, 32767));
    s.damage = damageAt(d, where);
    s.checkMs = static_cast<int>(intAt(d, "check_ms", where, 0, 0, 3600000));
    if (d.contains("users") && d["users"].is_array()) {
        size_t k = 0;
        for (const json& u : d["users"])
            s.users.push_back(parseUser(u, where + ".users[" + std::to_string(k++) + "]"));
    } else {
        s.users.resize(static_cast<size_t>(intAt(d, "users", where, 0, 0, 1000)));
    }
    const std::string access = stringAt(d, "access", where, "MULTI_USER");
    const std::optional<DatabaseAccess> mode = accessFromKeyword(access);
    if (!mode || upperCase(access) != access)
        fail(where + ": \"access\" must be MULTI_USER, SINGLE_USER or RESTRICTED_USER");
    s.access = *mode;
    const std::string state = stringAt(d, "state", where, "ONLINE");
    bool knownState = false;
    for (DatabaseState st :
         {DatabaseState::Online, DatabaseState::Restoring, DatabaseState::Recovering,
          DatabaseState::RecoveryPending, DatabaseState::Suspect, DatabaseState::Emergency,
          DatabaseState::Offline})
        if (state == stateKeyword(st)) {
            s.state = st;
            knownState = true;
        }
    if (!knownState)
        fail(where + ": \"state\" must be ONLINE, OFFLINE, RESTORING, RECOVERING, "
                     "RECOVERY_PENDING, SUSPECT or EMERGENCY");
    s.readOnly = boolAt(d, "read_only", where, false);
    s.standby = boolAt(d, "standby", where, false);
    if (s.standby) // a standby database is readable and nothing else
        s.readOnly = true;
    const std::string recovery = stringAt(d, "recovery_model", where, "");
    if (recovery.empty())
        s.recovery = equalsNoCase(s.name, "model") ? RecoveryModel::Full
                     : equalsNoCase(s.name, "master") || equalsNoCase(s.name, "tempdb") ||
                             equalsNoCase(s.name, "msdb")
                         ? RecoveryModel::Simple
                         : RecoveryModel::Full;
    else if (recovery == "FULL")
        s.recovery = RecoveryModel::Full;
    else if (recovery == "BULK_LOGGED")
        s.recovery = RecoveryModel::BulkLogged;
    else if (recovery == "SIMPLE")
        s.recovery = RecoveryModel::Simple;
    else
        fail(where + ": \"recovery_model\" must be FULL, BULK_LOGGED or SIMPLE");
    s.sizeMb = intAt(d, "size_mb", where, 0, 1, 16LL * 1024 * 1024 * 1024);
    s.autoUpdateStatsAsync = boolAt(d, "auto_update_stats_async", where, false);
    if (d.contains("last_good_check") && !d["last_good_check"].is_null())
        s.lastGoodCheck =
            timeFrom(stringAt(d, "last_good_check", where), where + ".last_good_check");
    if (d.contains("backups")) {
        if (!d["backups"].is_array())
            fail(where + ": \"backups\" must be an array");
        size_t k = 0;
        for (const json& b : d["backups"]) {
            const std::string at = where + ".backups[" + std::to_string(k++) + "]";
            if (!b.is_object())
                fail(at + " must be an object");
            BackupConfig c;
            const std::string type = stringAt(b, "type", at);
            if (type == "full")
                c.type = 'D';
            else if (type == "differential")
                c.type = 'I';
            else if (type == "log")
                c.type = 'L';
            else
                fail(at + ": \"type\" must be full, differential or log");
            c.finished = timeFrom(stringAt(b, "finished", at), at + ".finished");
            s.backups.push_back(c);
        }
    }
    if (d.contains("tables")) {
        if (!d["tables"].is_array())
            fail(where + ": \"tables\" must be an array");
        size_t k = 0;
        for (const json& t : d["tables"])
            s.tables.push_back(parseTable(t, where + ".tables[" + std::to_string(k++) + "]"));
    }
    return s;
}

KerberosConfig parseKerberos(const json& k) {
    if (!k.is_object())
        fail("\"kerberos\" must be an object");
    KerberosConfig s;
    s.keytab = stringAt(k, "keytab", "kerberos");
    if (s.keytab.empty())
        fail("kerberos: \"keytab\" must not be empty");
    s.replayCache = stringAt(k, "replay_cache", "kerberos", "");
    if (k.contains("windows_logins")) {
        if (!k["windows_logins"].is_array())
            fail("kerberos: \"windows_logins\" must be an array");
        size_t i = 0;
        for (const json& l : k["windows_logins"]) {
            const std::string where = "kerberos.windows_logins[" + std::to_string(i++) + "]";
            if (!l.is_string())
                fail(where + " must be a string");
            const std::string name = l.get<std::string>();
            checkName(name, where);
            const size_t slash = name.find('\\');
            if (slash == 0 || slash == std::string::npos || slash + 1 == name.size())
                fail(where + ": a Windows login is named DOMAIN\\user");
            s.windowsLogins.push_back(name);
        }
    }
    return s;
}

} // namespace

std::string_view stateKeyword(DatabaseState state) {
    switch (state) {
    case DatabaseState::Restoring:
        return "RESTORING";
    case DatabaseState::Recovering:
        return "RECOVERING";
    case DatabaseState::RecoveryPending:
        return "RECOVERY_PENDING";
    case DatabaseState::Suspect:
        return "SUSPECT";
    case DatabaseState::Emergency:
        return "EMERGENCY";
    case DatabaseState::Offline:
        return "OFFLINE";
    case DatabaseState::Online:
        break;
    }
    return "ONLINE";
}

std::string_view recoveryKeyword(RecoveryModel model) {
    switch (model) {
    case RecoveryModel::BulkLogged:
        return "BULK_LOGGED";
    case RecoveryModel::Simple:
        return "SIMPLE";
    case RecoveryModel::Full:
        break;
    }
    return "FULL";
}

SqlDateTime ScenarioTime::resolve(SqlDateTime startedAt) const {
    return at ? *at : addMilliseconds(startedAt, -beforeStartMs);
}

CollationInfo collationInfo(const std::string& name) {
    // Byte 2's high nibble holds the "ignore" flags (case 0x10, kana 0x40, width 0x80),
    // byte 3's low nibble binary (1) and binary2 (2) (MS-TDS 2.2.5.1.2).
    static const std::map<std::string, CollationInfo> known = {
        {"sql_latin1_general_cp1_ci_as",
         {{0x09, 0x04, 0xD0, 0x00, 0x34}, "CP1252", "iso_1", false}},
        {"latin1_general_ci_as", {{0x09, 0x04, 0xD0, 0x00, 0x00}, "CP1252", "iso_1", false}},
        {"latin1_general_cs_as", {{0x09, 0x04, 0xC0, 0x00, 0x00}, "CP1252", "iso_1", true}},
        {"latin1_general_bin2", {{0x09, 0x04, 0x00, 0x02, 0x00}, "CP1252", "iso_1", true}},
        {"chinese_prc_ci_as", {{0x04, 0x08, 0xD0, 0x00, 0x00}, "CP936", "cp936", false}},
        {"chinese_prc_cs_as", {{0x04, 0x08, 0xC0, 0x00, 0x00}, "CP936", "cp936", true}},
    };
    auto it = known.find(foldCase(name));
    if (it == known.end())
        fail("server.collation: supported are SQL_Latin1_General_CP1_CI_AS, Latin1_General_CI_AS, "
             "Latin1_General_CS_AS, Latin1_General_BIN2, Chinese_PRC_CI_AS and Chinese_PRC_CS_AS");
    return it->second;
}

const char* ServerConfig::codePage() const {
    return collationInfo(collation).codePage;
}

bool ServerConfig::caseSensitive() const {
    return collationInfo(collation).caseSensitive;
}

std::array<uint8_t, 5> collationBytes(const std::string& name) {
    return collationInfo(name).bytes;
}

Scenario parseScenario(const std::string& text) {
    json j;
    try {
        j = json::parse(text);
    } catch (const json::exception& e) {
        fail(std::string("not valid JSON: ") + e.what());
    }
    if (!j.is_object())
        fail("the top level must be an object");
    Scenario s;
    if (j.contains("server")) {
        const json& sv = j["server"];
        if (!sv.is_object())
            fail("\"server\" must be an object");
        s.server.host = stringAt(sv, "host", "server", s.server.host);
        s.server.instance = stringAt(sv, "instance", "server", s.server.instance);
        if (sv.contains("version")) {
            std::string why;
            auto version = ProductVersion::parse(stringAt(sv, "version", "server"), why);
            if (!version)
                fail("server.version: " + why);
            s.server.version = *version;
        }
        s.server.collation = stringAt(sv, "collation", "server", s.server.collation);
        const std::string encryption = stringAt(sv, "encryption", "server", "");
        if (encryption == "login_only")
            s.server.encryption = ServerEncryption::Off;
        else if (encryption == "required")
            s.server.encryption = ServerEncryption::On;
        else if (encryption == "not_supported")
            s.server.encryption = ServerEncryption::NotSupported;
        else if (encryption.empty())
            s.server.encryption = s.server.version.encryptsLoginByDefault()
                                      ? ServerEncryption::Off
                                      : ServerEncryption::NotSupported;
        else
            fail("server.encryption must be login_only, required or not_supported");
        s.server.certificateFile = stringAt(sv, "certificate", "server", "");
        s.server.keyFile = stringAt(sv, "key", "server", "");
        s.server.rollbackMs =
            static_cast<int>(intAt(sv, "rollback_ms", "server", s.server.rollbackMs, -1, 3600000));
        if (s.server.certificateFile.empty() != s.server.keyFile.empty())
            fail("server.certificate and server.key go together");
        if (s.server.host.empty() || s.server.host.size() > 255 ||
            s.server.host.find(';') != std::string::npos)
            fail("server.host: 1 to 255 characters, no ';'");
        if (s.server.instance.empty() || s.server.instance.size() > 32 ||
            s.server.instance.find(';') != std::string::npos)
            fail("server.instance: 1 to 32 characters, no ';'");
    }
    collationBytes(s.server.collation);

    if (j.contains("logins")) {
        if (!j["logins"].is_array())
            fail("\"logins\" must be an array");
        size_t k = 0;
        for (const json& l : j["logins"]) {
            const std::string where = "logins[" + std::to_string(k++) + "]";
            if (!l.is_object())
                fail(where + " must be an object");
            LoginConfig ls{stringAt(l, "name", where), stringAt(l, "password", where)};
            checkName(ls.name, where);
            if (utf16Length(ls.password) > 128)
                fail(where + ": password longer than 128 characters");
            s.logins.push_back(std::move(ls));
        }
    }

    if (j.contains("kerberos"))
        s.kerberos = parseKerberos(j["kerberos"]);

    if (j.contains("databases")) {
        if (!j["databases"].is_array())
            fail("\"databases\" must be an array");
        size_t k = 0;
        for (const json& d : j["databases"]) {
            const std::string where = "databases[" + std::to_string(k) + "]";
            DatabaseConfig db = parseDatabase(d, k++);
            // SQL Server 2000 has neither state nor the asynchronous statistics update.
            if (s.server.major() < 9 && (db.state == DatabaseState::RecoveryPending ||
                                         db.state == DatabaseState::Emergency))
                fail(where + ": SQL Server 2000 has no " + std::string(stateKeyword(db.state)) +
                     " state");
            if (s.server.major() < 9 && db.autoUpdateStatsAsync)
                fail(where + ": SQL Server 2000 has no AUTO_UPDATE_STATISTICS_ASYNC");
            s.databases.push_back(std::move(db));
        }
    }
    static const std::array<std::tuple<const char*, int, RecoveryModel>, 4> systemDbs = {
        {{"master", 1, RecoveryModel::Simple},
         {"tempdb", 2, RecoveryModel::Simple},
         {"model", 3, RecoveryModel::Full},
         {"msdb", 4, RecoveryModel::Simple}}};
    const bool exact = s.server.caseSensitive();
    auto sameName = [exact](const std::string& a, const std::string& b) {
        return exact ? a == b : equalsNoCase(a, b);
    };
    for (const auto& [name, id, recovery] : systemDbs) {
        const bool listed =
            std::any_of(s.databases.begin(), s.databases.end(),
                        [&](const DatabaseConfig& d) { return sameName(d.name, name); });
        if (!listed) {
            DatabaseConfig d;
            d.name = name;
            d.dbid = id;
            d.recovery = recovery;
            s.databases.push_back(d);
        }
    }
    // Databases without a dbid get the next free one after the highest given.
    std::set<int> used;
    int next = 5;
    for (const auto& d : s.databases)
        if (d.dbid)
            next = std::max(next, d.dbid + 1);
    for (auto& d : s.databases) {
        if (d.dbid == 0) {
            if (next > 32767)
                fail("no dbid left for " + d.name);
            d.dbid = next++;
        }
        if (!used.insert(d.dbid).second)
            fail("dbid " + std::to_string(d.dbid) + " is used twice");
    }
    std::set<std::string> names;
    std::set<int> spids;
    for (const auto& d : s.databases) {
        if (!names.insert(exact ? d.name : foldCase(d.name)).second)
            fail("database \"" + d.name + "\" is listed twice");
        for (const UserConfig& u : d.users)
            if (u.spid && !spids.insert(u.spid).second)
                fail("spid " + std::to_string(u.spid) + " is used twice");
    }
    std::sort(s.databases.begin(), s.databases.end(),
              [](const DatabaseConfig& a, const DatabaseConfig& b) { return a.dbid < b.dbid; });

    if (j.contains("faults")) {
        if (!j["faults"].is_array())
            fail("\"faults\" must be an array");
        size_t k = 0;
        for (const json& f : j["faults"])
            s.faults.push_back(parseFault(f, k++));
    }
    return s;
}

} // namespace standin
