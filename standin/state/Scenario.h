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
#include <string_view>
#include <vector>

namespace standin {

enum class Damage { None, Repairable, Unrepairable };

// What sys.databases.state_desc says (DATABASEPROPERTYEX's Status on SQL Server 2000).
enum class DatabaseState {
    Online,
    Restoring,
    Recovering,
    RecoveryPending,
    Suspect,
    Emergency,
    Offline
};
std::string_view stateKeyword(DatabaseState state); // "ONLINE", "RECOVERY_PENDING", ...

enum class RecoveryModel { Full, BulkLogged, Simple };
std::string_view recoveryKeyword(RecoveryModel model); // "FULL", "BULK_LOGGED", "SIMPLE"

// A time in a scenario: as written ("2026-12-15T02:00:00", the server's local time), or
// relative to the stand-in's clock at start ("now-1d", "now-36h", "now-90m", "now").
struct ScenarioTime {
    std::optional<SqlDateTime> at;
    int64_t beforeStartMs = 0; // for a relative time
    SqlDateTime resolve(SqlDateTime startedAt) const;
};

// One row of msdb.dbo.backupset: 'D' full, 'I' differential, 'L' log.
struct BackupConfig {
    char type = 'D';
    ScenarioTime finished;
};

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
    // A member of sysadmin or db_owner: may stay in a database switched to RESTRICTED_USER.
    bool privileged = false;
};

struct DatabaseConfig {
    std::string name;
    int dbid = 0;
    std::vector<TableConfig> tables;
    Damage damage = Damage::None;
    std::vector<UserConfig> users;
    DatabaseAccess access = DatabaseAccess::MultiUser;
    int checkMs = 0; // how long DBCC CHECKDB takes
    DatabaseState state = DatabaseState::Online;
    bool readOnly = false;
    bool standby = false; // restored WITH STANDBY: read-only, further logs can be restored
    RecoveryModel recovery = RecoveryModel::Full;
    int64_t sizeMb = 0; // of all its files; 0: a size of the stand-in's choosing
    std::vector<BackupConfig> backups;
    // The last DBCC CHECKDB that found nothing (dbi_dbccLastKnownGood); none: never.
    std::optional<ScenarioTime> lastGoodCheck;
    bool autoUpdateStatsAsync = false;
};

// A message a fault adds to a statement's answer, as a misbehaving server might send it.
struct MessageConfig {
    int32_t number = 50000;
    uint8_t severity = 10;
    uint8_t state = 1;
    std::string text;
    size_t length = 0;              // >0: the text repeated up to this many UTF-16 units
    bool unpairedSurrogate = false; // a lone high surrogate in the middle of the text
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
    // The statements of the batch run as usual, but their DONE carries the error bit with no
    // error message.
    bool flagError = false;
    // Added to the answer of each statement of the batch, after its own messages; with
    // `instead`, in place of them (the statement still runs).
    std::vector<MessageConfig> messages;
    bool instead = false;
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
    // Names (of databases, and text in comparisons) compare exactly under a case-sensitive or
    // binary collation, without regard to case under the others.
    bool caseSensitive() const;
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
    bool caseSensitive = false;
};
CollationInfo collationInfo(const std::string& name);
std::array<uint8_t, 5> collationBytes(const std::string& name);

} // namespace standin
