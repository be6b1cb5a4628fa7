#pragma once

// sys.dm_exec_sql_text(sql_handle) (SQL Server 2005 on): the text of the batch a handle names,
// one row while the server still knows the handle, none otherwise.

#include "standin/engine/CatalogView.h"

#include <optional>
#include <string>

namespace standin {

class SqlTextView : public CatalogView {
  public:
    SqlTextView(const ViewContext& context, const std::string& handle);

    const std::vector<Column>& columns() const override;
    size_t rowCount() const override { return text_ ? 1 : 0; }
    SqlValue value(size_t row, size_t column) const override;

  private:
    std::optional<std::string> text_;
};

} // namespace standin
