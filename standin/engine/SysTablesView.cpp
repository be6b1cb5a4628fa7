#include "standin/engine/SysTablesView.h"

#include "standin/base/Text.h"

#include <algorithm>

namespace standin {

SysTablesView::SysTablesView(const ViewContext& context, const std::string& database)
    : rows_(context.state.userTables(database).value_or(std::vector<ServerState::UserTable>{})),
      schemas_(schemaNames(rows_)) {}

std::vector<std::string>
SysTablesView::schemaNames(const std::vector<ServerState::UserTable>& tables) {
    std::vector<std::string> names = {"dbo", "guest", "INFORMATION_SCHEMA", "sys"};
    for (const ServerState::UserTable& t : tables)
        if (schemaId(names, t.schema) == 0)
            names.push_back(t.schema);
    return names;
}

int SysTablesView::schemaId(const std::vector<std::string>& schemas, const std::string& schema) {
    for (size_t i = 0; i < schemas.size(); ++i)
        if (equalsNoCase(schemas[i], schema))
            return static_cast<int>(i) + 1;
    return 0;
}

const std::vector<Column>& SysTablesView::columns() const {
    static const std::vector<Column> cols = {
        {"name", ColumnType::NVarChar, 256, false},
        {"object_id", ColumnType::Int, 0, false},
        {"schema_id", ColumnType::Int, 0, false},
        {"type", ColumnType::NChar, 4, true}, // char(2) on a real server
        {"type_desc", ColumnType::NVarChar, 120, true},
        {"is_ms_shipped", ColumnType::Bit, 0, false},
    };
    return cols;
}

SqlValue SysTablesView::value(size_t row, size_t column) const {
    const ServerState::UserTable& t = rows_[row];
    switch (column) {
    case 0:
        return SqlValue::ofText(t.name);
    case 1:
        return SqlValue::of(t.objectId);
    case 2:
        return SqlValue::of(schemaId(schemas_, t.schema));
    case 3:
        return SqlValue::ofText("U ");
    case 4:
        return SqlValue::ofText("USER_TABLE");
    default:
        return SqlValue::of(0);
    }
}

} // namespace standin
