#pragma once

// sys.databases (SQL Server 2005 on, in every database): one row per database with its state,
// user access, updateability, recovery model and statistics options.

#include "standin/engine/CatalogView.h"

namespace standin {

class DatabasesView : public CatalogView {
  public:
    explicit DatabasesView(const ViewContext& context);

    const std::vector<Column>& columns() const override;
    size_t rowCount() const override { return rows_.size(); }
    SqlValue value(size_t row, size_t column) const override;

  private:
    std::vector<DatabaseFacts> rows_;
    int compatibilityLevel_ = 0;
    std::string collation_;
};

} // namespace standin
