#include "standin/engine/SysSchemasView.h"

#include "standin/engine/SysTablesView.h"

namespace standin {

SysSchemasView::SysSchemasView(const ViewContext& context, const std::string& database)
    : names_(SysTablesView::schemaNames(
          context.state.userTables(database).value_or(std::vector<ServerState::UserTable>{}))) {}

const std::vector<Column>& SysSchemasView::columns() const {
    static const std::vector<Column> cols = {
        {"name", ColumnType::NVarChar, 256, false},
        {"schema_id", ColumnType::Int, 0, false},
        {"principal_id", ColumnType::Int, 0, true},
    };
    return cols;
}

SqlValue SysSchemasView::value(size_t row, size_t column) const {
    switch (column) {
    case 0:
        return SqlValue::ofText(names_[row]);
    case 1:
        return SqlValue::of(static_cast<int64_t>(row) + 1);
    default:
        // The four built-in schemas are owned by their namesakes; dbo owns the rest here.
        return SqlValue::of(row < 4 ? static_cast<int64_t>(row) + 1 : 1);
    }
}

} // namespace standin
