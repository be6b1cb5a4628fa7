#pragma once

// <database>.sys.schemas (SQL Server 2005 on): the schemas the database's tables use, with
// the four every database has.

#include "standin/engine/CatalogView.h"

namespace standin {

class SysSchemasView : public CatalogView {
  public:
    SysSchemasView(const ViewContext& context, const std::string& database);

    const std::vector<Column>& columns() const override;
    size_t rowCount() const override { return names_.size(); }
    SqlValue value(size_t row, size_t column) const override;

  private:
    std::vector<std::string> names_; // by schema id, from 1
};

} // namespace standin
