#pragma once

// The server a scenario file describes: its identity, logins, databases and faults.

#include "standin/base/DatabaseAccess.h"
#include "standin/base/DateTime.h"
#include "standin/base/ProductVersion.h"
#include "standin/protocol/EncryptionNegotiation.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin {

enum class Damage { None, Repairable, Unrepairable };

struct TableConfig {
    std::string schema = "dbo";
    std::string name;
    Damage damage = Damage::None;
    int64_t rows = -1; // -1: derived from the name
    int checkMs = 0;   // how long DBCC CHECKTABLE takes
};

// Another user's session inside a database: it holds no connection, yet counts as connected
// and shows in the session views.
struct UserConfig {
    int spid = 0; // 0: one is given, from 100 up
    std::string login = "app_user";
    std::string host;    // default: WS-01, WS-02, ...
    std::string program; // default: the management studio's name
    SqlDateTime loginTime{};
    uint32_t hostProcess = 0; // default: derived from the session id
};

struct DatabaseConfig {
    std::string name;
    int dbid = 0;
    std::vector<TableConfig> tables;
    Damage damage = Damage::None;
    std::vector<UserConfig> users;
    DatabaseAccess access = DatabaseAccess::MultiUser;
    int checkMs = 0; // how long DBCC CHECKDB takes
};

struct FaultConfig {
    std::string match;
    int delayMs = 0;
    bool after = false; // the delay holds the answer back once the batch has run
    bool drop = false;
    bool raise = false;
    int32_t errorNumber = 0;
    uint8_t errorSeverity = 16;
    uint8_t errorState = 1;
    std::string errorText;
    int times = -1; // -1: every time
};

struct ServerConfig {
    std::string host = "STANDIN";
    std::string instance = "MSSQLSERVER";
    ProductVersion version = ProductVersion::current();
    std::string collation = "SQL_Latin1_General_CP1_CI_AS";
    // Off: the login alone goes through TLS (every server since 2005 without "force
    // encryption"); On: everything does; NotSupported: no TLS (SQL Server 2000's default).
    ServerEncryption encryption = ServerEncryption::Off;
    // The certificate (PEM, the server's own first, then its CAs) and private key (PEM) to
    // present, as an administrator provisions them; both empty: the self-signed fallback.
    std::string certificateFile;
    std::string keyFile;
    // How long a session whose link went while a statement that changed data ran stays,
    // holding its database, while the server rolls it back; -1: it never goes.
    int rollbackMs = 2000;

    const char* codePage() const; // of the collation, e.g. "CP1252"
    int major() const { return version.major(); }
    bool hasDboption() const { return version.hasDboption(); }
};

struct LoginConfig {
    std::string name;
    std::string password;
};

// Integrated (Kerberos) logins: the service's keys, and the Windows logins ("DOMAIN\user")
// the server has, as a real server has logins for domain accounts.
struct KerberosConfig {
    std::string keytab;
    std::string replayCache; // a krb5 replay cache name ("file2:/path"); empty: none
    std::vector<std::string> windowsLogins;
};

struct Scenario {
    ServerConfig server;
    std::vector<LoginConfig> logins;
    std::optional<KerberosConfig> kerberos; // without it integrated logins are refused
    std::vector<DatabaseConfig> databases;  // sorted by dbid, system databases included
    std::vector<FaultConfig> faults;
};

// Throws std::runtime_error naming the offending key.
Scenario parseScenario(const std::string& json);

// A collation as TDS carries it, the code page of its non-Unicode text (MS-TDS 2.2.5.1.2;
// docs/stand-in-facts.md, "Code pages") and the server's name for that character set, which
// a TDS 7.0 login is told instead of the collation. Throws std::runtime_error for one not
// known here.
struct CollationInfo {
    std::array<uint8_t, 5> bytes;
    const char* codePage;
    const char* charset;
};
CollationInfo collationInfo(const std::string& name);
std::array<uint8_t, 5> collationBytes(const std::string& name);

} // namespace standin
