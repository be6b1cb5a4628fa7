#include "standin/engine/BackupSetView.h"

namespace standin {

BackupSetView::BackupSetView(const ViewContext& context) : rows_(context.state.backups()) {
    const ServerConfig& sv = context.state.server();
    serverName_ = sv.instance == "MSSQLSERVER" ? sv.host : sv.host + "\\" + sv.instance;
    columns_ = {{"backup_set_id", ColumnType::Int, 0, false},
                {"database_name", ColumnType::NVarChar, 256, true},
                {"server_name", ColumnType::NVarChar, 256, true},
                {"type", ColumnType::VarChar, 1, true},
                {"backup_start_date", ColumnType::DateTime, 0, true},
                {"backup_finish_date", ColumnType::DateTime, 0, true}};
    if (sv.version.major() >= 9)
        columns_.push_back({"is_copy_only", ColumnType::Bit, 0, true});
}

SqlValue BackupSetView::value(size_t row, size_t column) const {
    const BackupRow& b = rows_[row];
    switch (column) {
    case 0:
        return SqlValue::of(static_cast<int64_t>(row) + 1);
    case 1:
        return SqlValue::ofText(b.database);
    case 2:
        return SqlValue::ofText(serverName_);
    case 3:
        return SqlValue::ofText(std::string(1, b.type));
    case 4: // a full backup of these sizes takes minutes, a log backup seconds
        return SqlValue::ofDateTime(addMilliseconds(b.finished, b.type == 'L' ? -4000 : -180000));
    case 5:
        return SqlValue::ofDateTime(b.finished);
    default:
        return SqlValue::of(0);
    }
}

} // namespace standin
