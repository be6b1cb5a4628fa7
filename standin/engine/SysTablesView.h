#pragma once

// <database>.sys.tables (SQL Server 2005 on): the database's user tables, the columns the
// tool reads.

#include "standin/engine/CatalogView.h"

namespace standin {

class SysTablesView : public CatalogView {
  public:
    SysTablesView(const ViewContext& context, const std::string& database);

    const std::vector<Column>& columns() const override;
    size_t rowCount() const override { return rows_.size(); }
    SqlValue value(size_t row, size_t column) const override;

    // The schema ids of a database, as sys.schemas gives them: dbo 1, guest 2,
    // INFORMATION_SCHEMA 3, sys 4, then the scenario's own schemas from 5 in order.
    static std::vector<std::string> schemaNames(const std::vector<ServerState::UserTable>& tables);
    static int schemaId(const std::vector<std::string>& schemas, const std::string& schema);

  private:
    std::vector<ServerState::UserTable> rows_;
    std::vector<std::string> schemas_;
};

} // namespace standin
