#include "standin/engine/SysProcessesView.h"

namespace standin {

namespace {

enum Col {
    Spid,
    Kpid,
    Blocked,
    Dbid,
    Uid,
    LoginTime,
    LastBatch,
    Ecid,
    OpenTran,
    Status,
    Hostname,
    ProgramName,
    Hostprocess,
    Cmd,
    Loginame,
    RequestId
};

} // namespace

SysProcessesView::SysProcessesView(const ViewContext& context)
    : rows_(context.state.sessionRows()) {
    columns_ = {{"spid", ColumnType::SmallInt, 0, false},
                {"kpid", ColumnType::SmallInt, 0, false},
                {"blocked", ColumnType::SmallInt, 0, false},
                {"dbid", ColumnType::SmallInt, 0, false},
                {"uid", ColumnType::SmallInt, 0, false},
                {"login_time", ColumnType::DateTime, 0, false},
                {"last_batch", ColumnType::DateTime, 0, false},
                {"ecid", ColumnType::SmallInt, 0, false},
                {"open_tran", ColumnType::SmallInt, 0, false},
                {"status", ColumnType::NChar, 60, false},
                {"hostname", ColumnType::NChar, 256, false},
                {"program_name", ColumnType::NChar, 256, false},
                {"hostprocess", ColumnType::NChar, 20, false},
                {"cmd", ColumnType::NChar, 32, false},
                {"loginame", ColumnType::NChar, 256, false}};
    if (context.state.server().version.major() >= 9)
        columns_.push_back({"request_id", ColumnType::Int, 0, false});
}

SqlValue SysProcessesView::value(size_t row, size_t column) const {
    const SessionRow& r = rows_[row];
    switch (column) {
    case Spid:
        return SqlValue::of(r.spid);
    case Kpid:
        return SqlValue::of(r.request ? 4000 + r.spid : 0); // a worker thread while running
    case Blocked:
    case Ecid:
    case OpenTran:
    case RequestId:
        return SqlValue::of(0);
    case Dbid:
        return SqlValue::of(r.dbid);
    case Uid:
        return SqlValue::of(1);
    case LoginTime:
        return SqlValue::ofDateTime(r.loginTime);
    case LastBatch:
        return SqlValue::ofDateTime(r.lastRequestStart);
    case Status:
        // A session being rolled back after its link went shows as such.
        return SqlValue::ofText(!r.request                        ? "sleeping"
                                : r.request->status == "rollback" ? "rollback"
                                                                  : "runnable");
    case Hostname:
        return SqlValue::ofText(r.host);
    case ProgramName:
        return SqlValue::ofText(r.program);
    case Hostprocess:
        return SqlValue::ofText(std::to_string(r.hostProcess));
    case Cmd:
        return SqlValue::ofText(r.request ? r.request->command.substr(0, 16) : "AWAITING COMMAND");
    default:
        return SqlValue::ofText(r.login);
    }
}

} // namespace standin
