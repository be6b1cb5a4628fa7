#pragma once

// Which catalogue view a FROM clause names, on this server version: sysdatabases and
// sysprocesses (tables of master on SQL Server 2000, compatibility views in every database
// from 2005 on), sys.dm_exec_sessions / sys.dm_exec_requests / sys.dm_exec_sql_text(handle) (2005
// on, schema sys only) and a database's sys.tables and sys.schemas (2005 on).

#include "standin/engine/CatalogView.h"
#include "standin/sql/SqlParser.h"

#include <memory>

namespace standin {

// The view opened with a snapshot of its rows, or nothing when the name names no object here
// (the server's error 208).
// `arguments`: those of a table-valued function (FROM f(...)), nothing for a view.
std::unique_ptr<CatalogView> openView(const MultiPartName& name, const ViewContext& context,
                                      const std::optional<std::vector<SqlToken>>& arguments = {});

} // namespace standin
