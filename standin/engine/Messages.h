#pragma once

// The real server's message texts, numbers, severities and states, by product version.

#include "standin/protocol/TokenWriter.h"
#include "standin/state/Scenario.h"

#include <functional>
#include <optional>
#include <string>

namespace standin::msg {

// Raises a message in the running statement; the executor marks the statement failed when the
// severity is above 10.
using Raise = std::function<void(ServerMessage)>;

ServerMessage loginFailed(const std::string& user);
ServerMessage untrustedLogin(int major);
ServerMessage cannotOpenDatabase(const std::string& db);
ServerMessage changedDatabase(const std::string& db, uint8_t state = 1);
ServerMessage changedLanguage(const std::string& language);
ServerMessage databaseNotFound(const std::string& db, int major);
ServerMessage singleUserInUse(const std::string& db);
// Why a database that is not ONLINE cannot be opened (942, 927, 922, 945, 926); nothing to
// say for ONLINE and EMERGENCY.
std::optional<ServerMessage> databaseUnavailable(DatabaseState state, const std::string& db);

ServerMessage syntaxNear(const std::string& text, int line);
ServerMessage syntaxNearKeyword(const std::string& text, int line);
ServerMessage unclosedQuote(const std::string& text, int line);
ServerMessage missingEndComment(int line);
ServerMessage invalidObject(const std::string& name, int line);
ServerMessage invalidColumn(const std::string& name, int line);
ServerMessage orderByOutOfRange(int position, int line);
ServerMessage unknownFunction(const std::string& name, int line);
ServerMessage mustDeclare(const std::string& variable, int line);
ServerMessage procedureNotFound(const std::string& name, int line);

ServerMessage dboptionNoDatabase(const std::string& db, int major);
ServerMessage dboptionFailed();
ServerMessage dboptionUnknownOption(const std::string& option);
ServerMessage dboptionUsage();
ServerMessage dboptionMaster(const std::string& option);
ServerMessage othersUsingDatabase(const std::string& db);
ServerMessage singleUserTaken(const std::string& db);
ServerMessage alterFailed();
ServerMessage alterNoDatabase(const std::string& db);
ServerMessage rollingBack();

ServerMessage repairNeedsSingleUser();
ServerMessage dbccNoDatabase(const std::string& db);
ServerMessage dbccNoDatabaseId(int id);
ServerMessage dbccNoTable(const std::string& name);
ServerMessage dbccIncorrect();
ServerMessage dbccCompleted();
ServerMessage dbccResultsFor(const std::string& object);
ServerMessage dbccRows(int64_t rows, int64_t pages, const std::string& object);

// What DBCC CHECKDB and CHECKTABLE print about damage. `suffix` is the repair note that
// follows an error's text on a line of its own ("\n\tThe error has been repaired.").
ServerMessage indexRebuilt(bool clustered, const std::string& schema, const std::string& table,
                           const std::string& database);
ServerMessage missingIndexRow(const std::string& table, int32_t objectId,
                              const std::string& suffix);
ServerMessage pageNotProcessed(int major, int32_t objectId, const std::string& page,
                               const std::string& suffix);
ServerMessage pageTestFailed(int major, int32_t objectId, const std::string& page,
                             const std::string& suffix);
ServerMessage tableErrorsFound(const std::string& command, int errors, const std::string& table,
                               int32_t objectId);
ServerMessage tableErrorsFixed(const std::string& command, int errors, const std::string& table,
                               int32_t objectId);
// 8955 follows each 8951 and names the data row without its index row.
ServerMessage dataRowWithoutIndexRow(int32_t objectId);
ServerMessage errorsNotTiedToObjects();
// 8997: one line of CHECKDB's Service Broker checks, quoting the message it stands for.
ServerMessage serviceBrokerCheck(int number, const std::string& text);
ServerMessage databaseErrorsFound(int errors, const std::string& database);
ServerMessage databaseErrorsFixed(int errors, const std::string& database);
ServerMessage minimumRepairLevel(const std::string& level, const std::string& command,
                                 const std::string& target);
extern const char* const repairedSuffix;
extern const char* const bypassedSuffix;

// Procedures called with the wrong arguments.
ServerMessage notAParameter(const std::string& parameter, const std::string& procedure, int line);
ServerMessage tooManyArguments(const std::string& procedure); // empty: an RPC's procedure
ServerMessage parameterNotSupplied(const std::string& procedure, const std::string& parameter,
                                   int line);
ServerMessage dboptionNotUnique(const std::string& option);
ServerMessage blankLine(const std::string& procedure);
ServerMessage optionNotForMaster(const std::string& option);
ServerMessage statementNotPrepared();
ServerMessage noPreparedStatement(int64_t handle);
ServerMessage selectNeedsTable(int line);
ServerMessage conversionFailed(const std::string& type, const std::string& value, int line);
ServerMessage dateConversionFailed(int line);

// Text the batch itself prints, and errors a scenario injects.
ServerMessage printed(const std::string& text, int line);
ServerMessage injected(int32_t number, uint8_t severity, uint8_t state, const std::string& text,
                       int line);
// A message a fault adds as written in the scenario: its text repeated to `length` UTF-16
// units, a lone surrogate in its middle when asked.
ServerMessage scripted(const MessageConfig& config);

} // namespace standin::msg
