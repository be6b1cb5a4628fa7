#pragma once

// msdb.dbo.backupset: one row per backup the server made, the columns the tool reads (and
// is_copy_only from SQL Server 2005 on).

#include "standin/engine/CatalogView.h"

namespace standin {

class BackupSetView : public CatalogView {
  public:
    explicit BackupSetView(const ViewContext& context);

    const std::vector<Column>& columns() const override { return columns_; }
    size_t rowCount() const override { return rows_.size(); }
    SqlValue value(size_t row, size_t column) const override;

  private:
    std::vector<Column> columns_;
    std::vector<BackupRow> rows_;
    std::string serverName_;
};

} // namespace standin
