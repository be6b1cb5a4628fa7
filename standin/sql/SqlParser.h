#pragma once

// The statements the stand-in understands, parsed from one batch before any of them runs,
// as the real server compiles a whole batch first.

#include "standin/base/DatabaseAccess.h"
#include "standin/sql/SqlLexer.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace standin {

struct MultiPartName {
    std::vector<std::string> parts; // "master..sysdatabases" gives {"master", "", "sysdatabases"}
    std::string written() const;    // the parts joined by dots, as the server echoes them
    const std::string& last() const { return parts.back(); }
};

// An expression of a select list or WHERE clause, and a select list's item.
struct SelectItem {
    enum Kind { Star, Column, GlobalVariable, Function, Literal };
    Kind kind = Star;
    std::string name;             // column, @@variable or function name
    std::vector<SelectItem> args; // function arguments (COUNT(*): one Star)
    std::string castType;         // CAST(x AS type): the type as written, lower case ("datetime")
    SqlToken literal;
    std::optional<std::string> alias;
};

struct OrderItem {
    std::string column;
    int ordinal = 0; // ORDER BY 2
    bool descending = false;
};

// One comparison of a WHERE clause; each side is a column, @@variable, function or literal.
struct Condition {
    SelectItem left, right;
    std::string op;               // "=", "<>", "<", ">", "<=", ">=", "in"; "!=" is read as "<>"
    std::vector<SelectItem> list; // of IN (...)
};

struct SelectStatement {
    std::vector<SelectItem> items;
    std::optional<MultiPartName> from;
    std::optional<std::vector<SqlToken>> fromArguments; // FROM f(...): a table-valued function
    std::vector<Condition> where;                       // joined by AND
    std::vector<std::string> groupBy;                   // column names
    std::vector<OrderItem> orderBy;
};

struct UseStatement {
    std::string database;
};

struct SetStatement {
    std::vector<std::string> options;
    std::string value;
};

struct ProcArgument {
    std::string name; // @name when passed by name
    SqlToken value;   // String, NString, Number, Word, Variable; Word DEFAULT for the default
};

struct ExecStatement {
    MultiPartName procedure;
    std::vector<ProcArgument> arguments;
    std::optional<std::string> dynamicSql; // EXEC ('...')
};

struct AlterDatabaseStatement {
    std::string database;
    DatabaseAccess mode = DatabaseAccess::MultiUser;
    enum Termination { Wait, NoWait, RollbackImmediate, RollbackAfter } termination = Wait;
    int seconds = 0;
};

enum class DbccCommand { CheckDb, CheckTable, DbInfo, Unknown };
enum class DbccOption { None, NoIndex, RepairFast, RepairRebuild, RepairAllowDataLoss, IndexId };

struct DbccStatement {
    DbccCommand command = DbccCommand::Unknown;
    std::optional<SqlToken> target;
    DbccOption option = DbccOption::None;
    std::string indexId; // the number written, for DbccOption::IndexId
    bool noInfoMessages = false;
    bool tableResults = false;         // WITH TABLERESULTS
    std::optional<std::string> maxdop; // WITH MAXDOP = n, the number as written
};

// "NOINDEX", "REPAIR_REBUILD", ...; empty for None and IndexId.
std::string_view dbccOptionKeyword(DbccOption option);

struct PrintStatement {
    SqlToken value;
};

struct Statement {
    int line = 1;
    std::variant<SelectStatement, UseStatement, SetStatement, ExecStatement, AlterDatabaseStatement,
                 DbccStatement, PrintStatement>
        body;
};

struct SyntaxError {
    enum Kind { NearToken, NearKeyword, UnclosedQuote, MissingEndComment } kind = NearToken;
    std::string text;
    int line = 1;
};

struct ParsedBatch {
    std::vector<Statement> statements;
    std::vector<SyntaxError> errors; // non-empty: nothing in the batch runs
};

ParsedBatch parseBatch(const std::string& sql, const CodePage* codePage = nullptr);

} // namespace standin
