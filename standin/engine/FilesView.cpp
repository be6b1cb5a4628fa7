#include "standin/engine/FilesView.h"

namespace standin {

FilesView::FilesView(const ViewContext& context, Kind kind)
    : kind_(kind), databases_(context.state.databaseFacts()) {
    const ServerConfig& sv = context.state.server();
    const int major = sv.version.major(), minor = sv.version.minor();
    if (major == 8)
        dataDir_ = "C:\\Program Files\\Microsoft SQL Server\\MSSQL\\Data\\";
    else if (major == 9)
        dataDir_ = "C:\\Program Files\\Microsoft SQL Server\\MSSQL.1\\MSSQL\\Data\\";
    else
        dataDir_ = "C:\\Program Files\\Microsoft SQL Server\\MSSQL" + std::to_string(major) +
                   (major == 10 && minor == 50 ? "_50" : "") + "." + sv.instance +
                   "\\MSSQL\\DATA\\";
}

const std::vector<Column>& FilesView::columns() const {
    static const std::vector<Column> masterFiles = {
        {"database_id", ColumnType::Int, 0, false},
        {"file_id", ColumnType::Int, 0, false},
        {"type", ColumnType::TinyInt, 0, false},
        {"type_desc", ColumnType::NVarChar, 120, true},
        {"name", ColumnType::NVarChar, 256, false},
        {"physical_name", ColumnType::NVarChar, 520, false},
        {"state", ColumnType::TinyInt, 0, true},
        {"state_desc", ColumnType::NVarChar, 120, true},
        {"size", ColumnType::Int, 0, false},
        {"max_size", ColumnType::Int, 0, false},
        {"growth", ColumnType::Int, 0, false},
    };
    static const std::vector<Column> sysAltFiles = {
        {"fileid", ColumnType::SmallInt, 0, true},  {"groupid", ColumnType::SmallInt, 0, true},
        {"size", ColumnType::Int, 0, false},        {"maxsize", ColumnType::Int, 0, false},
        {"growth", ColumnType::Int, 0, false},      {"status", ColumnType::Int, 0, true},
        {"perf", ColumnType::Int, 0, true},         {"dbid", ColumnType::SmallInt, 0, true},
        {"name", ColumnType::NVarChar, 256, false}, {"filename", ColumnType::NVarChar, 520, false},
    };
    return kind_ == Kind::MasterFiles ? masterFiles : sysAltFiles;
}

SqlValue FilesView::value(size_t row, size_t column) const {
    const DatabaseFacts& d = databases_[row / 2];
    const bool log = row % 2 == 1;
    const std::string logical = d.dbid == 1   ? (log ? "mastlog" : "master")
                                : d.dbid == 2 ? (log ? "templog" : "tempdev")
                                : d.dbid == 3 ? (log ? "modellog" : "modeldev")
                                : d.dbid == 4 ? (log ? "MSDBLog" : "MSDBData")
                                              : d.name + (log ? "_log" : "");
    const std::string physical = dataDir_ + logical + (log ? ".ldf" : ".mdf");
    const int64_t pages = log ? d.logPages : d.dataPages;
    if (kind_ == Kind::MasterFiles) {
        switch (column) {
        case 0:
            return SqlValue::of(d.dbid);
        case 1:
            return SqlValue::of(log ? 2 : 1);
        case 2:
            return SqlValue::of(log ? 1 : 0);
        case 3:
            return SqlValue::ofText(log ? "LOG" : "ROWS");
        case 4:
            return SqlValue::ofText(logical);
        case 5:
            return SqlValue::ofText(physical);
        case 6:
            return SqlValue::of(d.state == DatabaseState::Offline ? 6 : 0);
        case 7:
            return SqlValue::ofText(d.state == DatabaseState::Offline ? "OFFLINE" : "ONLINE");
        case 8:
            return SqlValue::of(pages);
        case 9:
            return SqlValue::of(log ? 268435456 : -1);
        default:
            return SqlValue::of(log ? 10 : 128);
        }
    }
    switch (column) {
    case 0:
        return SqlValue::of(log ? 2 : 1);
    case 1:
        return SqlValue::of(log ? 0 : 1);
    case 2:
        return SqlValue::of(pages);
    case 3:
        return SqlValue::of(-1);
    case 4:
        return SqlValue::of(log ? 10 : 128);
    case 5:
        return SqlValue::of(log ? 0x100042 : 0x2);
    case 6:
        return SqlValue::of(0);
    case 7:
        return SqlValue::of(d.dbid);
    case 8:
        return SqlValue::ofText(logical);
    default:
        return SqlValue::ofText(physical);
    }
}

} // namespace standin
