#include "standin/state/Scenario.h"

#include "standin/base/Text.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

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
        if (a != "drop")
            fail(where + ": \"action\" must be \"drop\"");
        s.drop = true;
    }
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
    if (!s.drop && !s.raise && s.delayMs == 0)
        fail(where + ": needs \"delay_ms\", \"error\" or \"action\"");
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

CollationInfo collationInfo(const std::string& name) {
    static const std::map<std::string, CollationInfo> known = {
        {"sql_latin1_general_cp1_ci_as", {{0x09, 0x04, 0xD0, 0x00, 0x34}, "CP1252", "iso_1"}},
        {"latin1_general_ci_as", {{0x09, 0x04, 0xD0, 0x00, 0x00}, "CP1252", "iso_1"}},
        {"chinese_prc_ci_as", {{0x04, 0x08, 0xD0, 0x00, 0x00}, "CP936", "cp936"}},
    };
    auto it = known.find(foldCase(name));
    if (it == known.end())
        fail("server.collation: supported are SQL_Latin1_General_CP1_CI_AS, Latin1_General_CI_AS "
             "and Chinese_PRC_CI_AS");
    return it->second;
}

const char* ServerConfig::codePage() const {
    return collationInfo(collation).codePage;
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
        for (const json& d : j["databases"])
            s.databases.push_back(parseDatabase(d, k++));
    }
    static const std::array<std::pair<const char*, int>, 4> systemDbs = {
        {{"master", 1}, {"tempdb", 2}, {"model", 3}, {"msdb", 4}}};
    for (const auto& [name, id] : systemDbs) {
        const bool listed =
            std::any_of(s.databases.begin(), s.databases.end(),
                        [&](const DatabaseConfig& d) { return equalsNoCase(d.name, name); });
        if (!listed) {
            DatabaseConfig d;
            d.name = name;
            d.dbid = id;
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
        if (!names.insert(foldCase(d.name)).second)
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
