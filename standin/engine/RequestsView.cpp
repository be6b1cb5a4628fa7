#include "standin/engine/RequestsView.h"

namespace standin {

namespace {

enum Col {
    SessionId,
    RequestId,
    StartTime,
    Status,
    Command,
    SqlHandle,
    DatabaseId,
    UserId,
    BlockingSessionId,
    WaitType,
    WaitTime,
    PercentComplete,
    EstimatedCompletionTime,
    CpuTime,
    TotalElapsedTime
};

} // namespace

RequestsView::RequestsView(const ViewContext& context) : nowMs_(context.nowMs) {
    for (const SessionRow& s : context.state.sessionRows())
        if (s.request)
            rows_.push_back({s.spid, *s.request});
}

const std::vector<Column>& RequestsView::columns() const {
    static const std::vector<Column> cols = {
        {"session_id", ColumnType::SmallInt, 0, false},
        {"request_id", ColumnType::Int, 0, false},
        {"start_time", ColumnType::DateTime, 0, false},
        {"status", ColumnType::NVarChar, 60, false},
        {"command", ColumnType::NVarChar, 64, false},
        {"sql_handle", ColumnType::VarBinary, 64, true},
        {"database_id", ColumnType::SmallInt, 0, false},
        {"user_id", ColumnType::Int, 0, false},
        {"blocking_session_id", ColumnType::SmallInt, 0, true},
        {"wait_type", ColumnType::NVarChar, 120, true},
        {"wait_time", ColumnType::Int, 0, false},
        {"percent_complete", ColumnType::Real, 0, false},
        {"estimated_completion_time", ColumnType::BigInt, 0, false},
        {"cpu_time", ColumnType::Int, 0, false},
        {"total_elapsed_time", ColumnType::Int, 0, false},
    };
    return cols;
}

SqlValue RequestsView::value(size_t row, size_t column) const {
    const Row& r = rows_[row];
    const RequestInfo& q = r.request;
    const int64_t elapsed = std::max<int64_t>(0, nowMs_ - q.startMs);
    switch (column) {
    case SessionId:
        return SqlValue::of(r.spid);
    case RequestId:
    case WaitTime:
    case CpuTime:
        return SqlValue::of(0);
    case StartTime:
        return SqlValue::ofDateTime(q.start);
    case Status:
        return SqlValue::ofText(q.status);
    case Command:
        return SqlValue::ofText(q.command);
    case SqlHandle:
        return q.sqlHandle.empty() ? SqlValue::null() : SqlValue::ofText(q.sqlHandle);
    case DatabaseId:
        return SqlValue::of(q.dbid);
    case UserId:
        return SqlValue::of(1); // dbo
    case BlockingSessionId:
        return SqlValue::of(0);
    case WaitType:
        return SqlValue::null();
    case PercentComplete:
        return SqlValue::ofReal(q.percentComplete);
    case EstimatedCompletionTime:
        // What is left at the pace so far, in milliseconds.
        return SqlValue::of(
            q.percentComplete > 0
                ? static_cast<int64_t>(elapsed * (100 - q.percentComplete) / q.percentComplete)
                : 0);
    default:
        return SqlValue::of(elapsed);
    }
}

} // namespace standin
