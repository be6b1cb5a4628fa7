#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace repair {

// The steps of a repair run, in the order they are sent.
enum class RepairStep { UseMaster, SingleUser, CheckDatabase, UseDatabase, CheckTables, MultiUser };

struct RepairStatement {
    RepairStep step;
    QString sql;
};

// Servers before SQL Server 2012 (11.0) have sp_dboption; later ones have only
// ALTER DATABASE for the single-user switch. Without a known version the newer form is
// used, which every version since 2000 understands.
bool hasDboption(int serverMajor);

// The database name as a T-SQL string literal: 'name', inner quotes doubled; N'name'
// when it holds anything outside ASCII, so the server does not pass it through its
// collation's code page.
QString quotedLiteral(const QString& name);
// The same rule, always as a Unicode literal N'name' (for arguments of type nvarchar).
QString unicodeLiteral(const QString& name);
// The database name as a delimited identifier: [name], inner "]" doubled.
QString quotedIdentifier(const QString& name);

// The statements of a repair run for a server of the given major version: back to
// master, single-user mode, CHECKDB with REPAIR_REBUILD, into the database, CHECKTABLE
// for every table, multi-user mode.
std::vector<RepairStatement> repairStatements(const QString& database, int serverMajor);

// The same statements as text only.
QStringList repairStatementTexts(const QString& database, int serverMajor);

// The statement that returns the database to multi-user mode.
QString multiUserStatement(const QString& database, int serverMajor);

// The statement that returns the database to the access mode it had before the run: a
// database only its owners and administrators may use (RESTRICTED_USER) stays so; any other
// goes back to multi-user mode.
QString returnStatement(const QString& database, int serverMajor, bool restrictedBefore);

} // namespace repair
