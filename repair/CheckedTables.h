#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace serveraccess {
class Connection;
}

namespace repair {

// Which table the per-table step (sp_MSforeachtable) is checking, and how many it checks.
// Read over a connection of its own: the list before the single-user switch (then another
// session can no longer read the database's catalogue), the current table from the running
// request's text while the step runs. SQL Server 2005 and later.

// The user tables as the procedure names them, "[schema].[table]" with "]" doubled, in
// object-id order. The procedure's cursor has no ORDER BY; it walks them in object-id order
// in practice, so a table's place in this list is how far the step has come. Throws on SQL
// Server 2000 and when the query fails.
QStringList userTables(serveraccess::Connection& connection, const QString& database);

// The text of the batch a running request's sql_handle names (hex digits, with or without
// 0x); nothing once the server no longer knows it. Throws when the query fails.
std::optional<QString> batchText(serveraccess::Connection& connection, const QString& sqlHandle);

// The table a per-table command names, as the procedure put it in ("[dbo].[T]"); nothing
// for any other text.
std::optional<QString> checkedTable(const QString& batchText);

} // namespace repair
