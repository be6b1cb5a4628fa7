#include "standin/engine/SqlTextView.h"

namespace standin {

SqlTextView::SqlTextView(const ViewContext& context, const std::string& handle)
    : text_(context.state.textOfHandle(handle)) {}

const std::vector<Column>& SqlTextView::columns() const {
    // text is nvarchar(max) on a real server; the stand-in sends nvarchar(4000), which
    // holds every batch the tests run.
    static const std::vector<Column> cols = {
        {"dbid", ColumnType::SmallInt, 0, true},    {"objectid", ColumnType::Int, 0, true},
        {"number", ColumnType::SmallInt, 0, true},  {"encrypted", ColumnType::Bit, 0, false},
        {"text", ColumnType::NVarChar, 8000, true},
    };
    return cols;
}

SqlValue SqlTextView::value(size_t, size_t column) const {
    switch (column) {
    case 3:
        return SqlValue::of(0);
    case 4:
        return SqlValue::ofText(*text_);
    default:
        return SqlValue::null(); // ad hoc batches name no database or object
    }
}

} // namespace standin
