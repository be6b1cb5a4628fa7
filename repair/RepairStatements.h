#pragma once

#include <QString>
#include <QStringList>

namespace repair {

// The database name as a T-SQL string literal: 'name', inner quotes doubled.
QString quotedLiteral(const QString& name);
// The database name as a delimited identifier: [name], inner "]" doubled.
QString quotedIdentifier(const QString& name);

// The statements of a repair run, in the order they are sent: back to master,
// single-user mode, CHECKDB with REPAIR_REBUILD, into the database, CHECKTABLE
// for every table, multi-user mode.
QStringList repairStatements(const QString& database);

// The statement that returns the database to multi-user mode.
QString multiUserStatement(const QString& database);

} // namespace repair
