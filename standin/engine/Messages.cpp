#include "standin/engine/Messages.h"

#include "standin/base/Text.h"

namespace standin::msg {

namespace {
ServerMessage m(int32_t number, uint8_t severity, uint8_t state, std::string text, int line = 1,
                std::string proc = {}) {
    ServerMessage s;
    s.number = number;
    s.severity = severity;
    s.state = state;
    s.text = std::move(text);
    s.line = line;
    s.procName = std::move(proc);
    return s;
}
} // namespace

ServerMessage loginFailed(const std::string& user) {
    return m(18456, 14, 1, "Login failed for user '" + user + "'.");
}

ServerMessage untrustedLogin(int major) {
    if (major <= 8)
        return m(18452, 14, 1,
                 "Login failed for user '(null)'. Reason: Not associated with a trusted SQL "
                 "Server connection.");
    if (major <= 10)
        return m(18452, 14, 1,
                 "Login failed for user ''. The user is not associated with a trusted SQL Server "
                 "connection.");
    return m(18452, 14, 1,
             "Login failed. The login is from an untrusted domain and cannot be used with Windows "
             "authentication.");
}

ServerMessage cannotOpenDatabase(const std::string& db) {
    return m(4060, 11, 1,
             "Cannot open database \"" + db + "\" requested by the login. The login failed.");
}

ServerMessage changedDatabase(const std::string& db, uint8_t state) {
    return m(5701, 10, state, "Changed database context to '" + db + "'.");
}

ServerMessage changedLanguage(const std::string& language) {
    return m(5703, 10, 1, "Changed language setting to " + language + ".");
}

ServerMessage databaseNotFound(const std::string& db, int major) {
    if (major <= 10)
        return m(911, 16, 1,
                 "Could not locate entry in sysdatabases for database '" + db +
                     "'. No entry found with that name. Make sure that the name is entered "
                     "correctly.");
    return m(911, 16, 1,
             "Database '" + db + "' does not exist. Make sure that the name is entered correctly.");
}

ServerMessage singleUserInUse(const std::string& db) {
    return m(924, 14, 1,
             "Database '" + db + "' is already open and can only have one user at a time.");
}

std::optional<ServerMessage> databaseUnavailable(DatabaseState state, const std::string& db) {
    const std::string name = "Database '" + db + "'";
    switch (state) {
    case DatabaseState::Offline:
        return m(942, 14, 4, name + " cannot be opened because it is offline.");
    case DatabaseState::Restoring:
        return m(927, 14, 2, name + " cannot be opened. It is in the middle of a restore.");
    case DatabaseState::Recovering:
        return m(922, 14, 1, name + " is being recovered. Waiting until recovery is finished.");
    case DatabaseState::RecoveryPending:
        return m(945, 14, 2,
                 name + " cannot be opened due to inaccessible files or insufficient memory or "
                        "disk space. See the SQL Server errorlog for details.");
    case DatabaseState::Suspect:
        return m(926, 14, 1,
                 name + " cannot be opened. It has been marked SUSPECT by recovery. See the SQL "
                        "Server errorlog for more information.");
    case DatabaseState::Online:
    case DatabaseState::Emergency:
        break;
    }
    return std::nullopt;
}

ServerMessage syntaxNear(const std::string& text, int line) {
    return m(102, 15, 1, "Incorrect syntax near '" + text + "'.", line);
}

ServerMessage syntaxNearKeyword(const std::string& text, int line) {
    return m(156, 15, 1, "Incorrect syntax near the keyword '" + text + "'.", line);
}

ServerMessage unclosedQuote(const std::string& text, int line) {
    return m(105, 15, 1, "Unclosed quotation mark after the character string '" + text + "'.",
             line);
}

ServerMessage missingEndComment(int line) {
    return m(113, 15, 1, "Missing end comment mark '*/'.", line);
}

ServerMessage invalidObject(const std::string& name, int line) {
    return m(208, 16, 1, "Invalid object name '" + name + "'.", line);
}

ServerMessage invalidColumn(const std::string& name, int line) {
    return m(207, 16, 1, "Invalid column name '" + name + "'.", line);
}

ServerMessage orderByOutOfRange(int position, int line) {
    return m(108, 16, 1,
             "The ORDER BY position number " + std::to_string(position) +
                 " is out of range of the number of items in the select list.",
             line);
}

ServerMessage unknownFunction(const std::string& name, int line) {
    return m(195, 15, 10, "'" + name + "' is not a recognized built-in function name.", line);
}

ServerMessage mustDeclare(const std::string& variable, int line) {
    return m(137, 15, 2, "Must declare the scalar variable \"" + variable + "\".", line);
}

ServerMessage procedureNotFound(const std::string& name, int line) {
    return m(2812, 16, 62, "Could not find stored procedure '" + name + "'.", line);
}

ServerMessage dboptionNoDatabase(const std::string& db, int major) {
    if (major <= 9)
        return m(15010, 16, 1,
                 "The database '" + db +
                     "' does not exist. Use sp_helpdb to show available databases.",
                 1, "sp_dboption");
    return m(15010, 16, 1,
             "The database '" + db +
                 "' does not exist. Supply a valid database name. To see available databases, "
                 "use sys.databases.",
             1, "sp_dboption");
}

ServerMessage dboptionFailed() {
    return m(15627, 10, 1, "sp_dboption command failed.", 1, "sp_dboption");
}

ServerMessage dboptionUnknownOption(const std::string& option) {
    return m(15011, 16, 1,
             "Database option '" + option + "' does not exist. Specify a valid database option.", 1,
             "sp_dboption");
}

ServerMessage dboptionUsage() {
    return m(15241, 16, 1, "Usage: sp_dboption [dbname [,optname [,'true' | 'false']]]", 1,
             "sp_dboption");
}

ServerMessage dboptionMaster(const std::string& option) {
    return m(15243, 16, 1, "The option '" + option + "' cannot be changed for the master database.",
             1, "sp_dboption");
}

ServerMessage othersUsingDatabase(const std::string& db) {
    return m(5070, 16, 2,
             "Database state cannot be changed while other users are using the database '" + db +
                 "'");
}

ServerMessage singleUserTaken(const std::string& db) {
    return m(5064, 16, 1,
             "Changes to the state or options of database '" + db +
                 "' cannot be made at this time. The database is in single-user mode, and a user "
                 "is currently connected to it.");
}

ServerMessage alterFailed() {
    return m(5069, 16, 1, "ALTER DATABASE statement failed.");
}

ServerMessage alterNoDatabase(const std::string& db) {
    return m(5011, 14, 5,
             "User does not have permission to alter database '" + db +
                 "', the database does not exist, or the database is not in a state that allows "
                 "access checks.");
}

ServerMessage rollingBack() {
    return m(
        5060, 10, 1,
        "Nonqualified transactions are being rolled back. Estimated rollback completion: 100%.");
}

ServerMessage repairNeedsSingleUser() {
    return m(7919, 16, 3,
             "Repair statement not processed. Database needs to be in single user mode.");
}

ServerMessage dbccNoDatabase(const std::string& db) {
    return m(2520, 16, 11,
             "Could not find database '" + db +
                 "'. The database either does not exist, or was dropped before a statement tried "
                 "to use it. Verify if the database exists by querying the sys.databases catalog "
                 "view.");
}

ServerMessage dbccNoDatabaseId(int id) {
    return m(2521, 16, 1,
             "Could not find database ID " + std::to_string(id) +
                 ". The database ID either does not exist, or the database was dropped before a "
                 "statement tried to use it. Verify if the database ID exists by querying the "
                 "sys.databases catalog view.");
}

ServerMessage dbccNoTable(const std::string& name) {
    return m(2501, 16, 45,
             "Cannot find a table or object with the name \"" + name +
                 "\". Check the system catalog.");
}

ServerMessage dbccIncorrect() {
    return m(2526, 16, 3,
             "Incorrect DBCC statement. Check the documentation for the correct DBCC syntax and "
             "options.");
}

ServerMessage dbccCompleted() {
    return m(2528, 10, 1,
             "DBCC execution completed. If DBCC printed error messages, contact your system "
             "administrator.");
}

ServerMessage dbccResultsFor(const std::string& object) {
    return m(2536, 10, 1, "DBCC results for '" + object + "'.");
}

ServerMessage dbccRows(int64_t rows, int64_t pages, const std::string& object) {
    return m(2593, 10, 1,
             "There are " + std::to_string(rows) + " rows in " + std::to_string(pages) +
                 " pages for object \"" + object + "\".");
}

const char* const repairedSuffix = "\n\tThe error has been repaired.";
const char* const bypassedSuffix =
    "\n\tThe repair level on the DBCC statement caused this repair to be bypassed.";

ServerMessage indexRebuilt(bool clustered, const std::string& schema, const std::string& table,
                           const std::string& database) {
    const std::string object = schema + "." + table + (clustered ? "" : ", IX_" + table);
    return m(2592, 10, 1,
             std::string("Repair: The ") + (clustered ? "Clustered" : "Nonclustered") +
                 " index successfully rebuilt for the object \"" + object + "\" in database \"" +
                 database + "\".");
}

ServerMessage missingIndexRow(const std::string& table, int32_t objectId,
                              const std::string& suffix) {
    return m(8951, 16, 1,
             "Table error: table '" + table + "' (ID " + std::to_string(objectId) +
                 "). Data row does not have a matching index row in the index 'IX_" + table +
                 "' (ID 2). Possible missing or invalid keys for the index row matching:" + suffix);
}

namespace {
// 2005 and later name partition and allocation unit.
std::string objectIds(int major, int32_t objectId) {
    const int64_t partition = 72057594038321152LL + int64_t{objectId % 100000} * 65536;
    const int64_t allocUnit = partition + 3997696;
    return "Object ID " + std::to_string(objectId) + ", index ID 0" +
           (major >= 9 ? ", partition ID " + std::to_string(partition) + ", alloc unit ID " +
                             std::to_string(allocUnit) + " (type In-row data)"
                       : std::string());
}
} // namespace

ServerMessage pageNotProcessed(int major, int32_t objectId, const std::string& page,
                               const std::string& suffix) {
    const std::string gap = major >= 9 ? "  " : " ";
    return m(8928, 16, 1,
             objectIds(major, objectId) + ": Page " + page + " could not be processed." + gap +
                 "See other errors for details." + suffix);
}

ServerMessage pageTestFailed(int major, int32_t objectId, const std::string& page,
                             const std::string& suffix) {
    const std::string buffer = major >= 9 ? "pBUF" : "bp";
    return m(8939, 16, 98,
             "Table error: " + objectIds(major, objectId) + ", page " + page +
                 ". Test (IS_OFF (BUF_IOERR, " + buffer +
                 "->bstat)) failed. Values are 12716041 and -4." + suffix);
}

namespace {
std::string tableCounts(int errors, const std::string& table, int32_t objectId) {
    return " 0 allocation errors and " + std::to_string(errors) + " consistency errors in table '" +
           table + "' (object ID " + std::to_string(objectId) + ").";
}
} // namespace

ServerMessage tableErrorsFound(const std::string& command, int errors, const std::string& table,
                               int32_t objectId) {
    return m(8990, 10, 1, command + " found" + tableCounts(errors, table, objectId));
}

ServerMessage tableErrorsFixed(const std::string& command, int errors, const std::string& table,
                               int32_t objectId) {
    return m(8949, 10, 1, command + " fixed" + tableCounts(errors, table, objectId));
}

ServerMessage dataRowWithoutIndexRow(int32_t objectId) {
    const std::string page = std::to_string(153 + objectId % 97);
    return m(8955, 16, 1,
             "Data row (1:" + page + ":0) identified by (HEAP RID = (1:" + page +
                 ":0)) with index values 'ID = 1 and HEAP RID = (1:" + page + ":0)'.");
}

ServerMessage serviceBrokerCheck(int number, const std::string& text) {
    return m(8997, 10, 1, "Service Broker Msg " + std::to_string(number) + ", State 1: " + text);
}

ServerMessage errorsNotTiedToObjects() {
    return m(8954, 10, 1,
             "CHECKDB found 0 allocation errors and 0 consistency errors not associated with any "
             "single object.");
}

ServerMessage databaseErrorsFound(int errors, const std::string& database) {
    return m(8989, 10, 1,
             "CHECKDB found 0 allocation errors and " + std::to_string(errors) +
                 " consistency errors in database '" + database + "'.");
}

ServerMessage databaseErrorsFixed(int errors, const std::string& database) {
    return m(8912, 10, 1,
             "CHECKDB fixed 0 allocation errors and " + std::to_string(errors) +
                 " consistency errors in database '" + database + "'.");
}

ServerMessage minimumRepairLevel(const std::string& level, const std::string& command,
                                 const std::string& target) {
    return m(8958, 10, 1,
             level + " is the minimum repair level for the errors found by DBCC " + command + " (" +
                 target + ").");
}

ServerMessage notAParameter(const std::string& parameter, const std::string& procedure, int line) {
    return m(8145, 16, 1, parameter + " is not a parameter for procedure " + procedure + ".", line);
}

ServerMessage tooManyArguments(const std::string& procedure) {
    if (procedure.empty())
        return m(8144, 16, 2, "Procedure or function has too many arguments specified.");
    return m(8144, 16, 2,
             "Procedure or function " + procedure + " has too many arguments specified.", 0,
             procedure);
}

ServerMessage parameterNotSupplied(const std::string& procedure, const std::string& parameter,
                                   int line) {
    return m(201, 16, 4,
             "Procedure or function '" + procedure + "' expects parameter '" + parameter +
                 "', which was not supplied.",
             line);
}

ServerMessage dboptionNotUnique(const std::string& option) {
    return m(15242, 16, 1, "Database option '" + option + "' is not unique.", 1, "sp_dboption");
}

ServerMessage blankLine(const std::string& procedure) {
    return m(0, 0, 1, " ", 1, procedure);
}

ServerMessage optionNotForMaster(const std::string& option) {
    return m(5058, 16, 5, "Option '" + option + "' cannot be set in database 'master'.");
}

ServerMessage statementNotPrepared() {
    return m(8180, 16, 1, "Statement(s) could not be prepared.");
}

ServerMessage noPreparedStatement(int64_t handle) {
    return m(8179, 16, 4,
             "Could not find prepared statement with handle " + std::to_string(handle) + ".");
}

ServerMessage selectNeedsTable(int line) {
    return m(263, 16, 1, "Must specify table to select from.", line);
}

ServerMessage conversionFailed(const std::string& type, const std::string& value, int line) {
    return m(245, 16, 1,
             "Conversion failed when converting the " + type + " value '" + value +
                 "' to data type int.",
             line);
}

ServerMessage dateConversionFailed(int line) {
    return m(241, 16, 1,
             "Conversion failed when converting date and/or time from character string.", line);
}

ServerMessage printed(const std::string& text, int line) {
    return m(0, 0, 1, text, line);
}

ServerMessage injected(int32_t number, uint8_t severity, uint8_t state, const std::string& text,
                       int line) {
    return m(number, severity, state, text, line);
}

ServerMessage scripted(const MessageConfig& config) {
    std::string text = config.text;
    if (config.length > 0) {
        // Whole copies while they fit, then code point by code point.
        text.clear();
        size_t units = 0;
        const size_t each = utf16Length(config.text);
        while (units + each <= config.length) {
            text += config.text;
            units += each;
        }
        for (size_t i = 0; units < config.length && i < config.text.size();) {
            size_t next = i + 1;
            while (next < config.text.size() && (config.text[next] & 0xC0) == 0x80)
                ++next;
            const std::string cp = config.text.substr(i, next - i);
            if (units + utf16Length(cp) > config.length)
                break;
            text += cp;
            units += utf16Length(cp);
            i = next;
        }
    }
    if (config.unpairedSurrogate) {
        size_t middle = text.size() / 2;
        while (middle < text.size() && (text[middle] & 0xC0) == 0x80)
            ++middle;
        text.insert(middle, loneHighSurrogate);
    }
    return m(config.number, config.severity, config.state, text);
}

} // namespace standin::msg
