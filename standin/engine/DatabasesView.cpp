#include "standin/engine/DatabasesView.h"

namespace standin {

namespace {

enum Col {
    Name,
    DatabaseId,
    CreateDate,
    CompatibilityLevel,
    CollationName,
    UserAccess,
    UserAccessDesc,
    IsReadOnly,
    State,
    StateDesc,
    IsInStandby,
    RecoveryModel_,
    RecoveryModelDesc,
    IsAutoUpdateStatsOn,
    IsAutoUpdateStatsAsyncOn
};

int stateNumber(DatabaseState s) {
    switch (s) {
    case DatabaseState::Restoring:
        return 1;
    case DatabaseState::Recovering:
        return 2;
    case DatabaseState::RecoveryPending:
        return 3;
    case DatabaseState::Suspect:
        return 4;
    case DatabaseState::Emergency:
        return 5;
    case DatabaseState::Offline:
        return 6;
    case DatabaseState::Online:
        break;
    }
    return 0;
}

} // namespace

DatabasesView::DatabasesView(const ViewContext& context)
    : rows_(context.state.databaseFacts()),
      compatibilityLevel_(context.state.server().version.major() * 10),
      collation_(context.state.server().collation) {}

const std::vector<Column>& DatabasesView::columns() const {
    static const std::vector<Column> cols = {
        {"name", ColumnType::NVarChar, 256, true},
        {"database_id", ColumnType::Int, 0, true},
        {"create_date", ColumnType::DateTime, 0, false},
        {"compatibility_level", ColumnType::TinyInt, 0, false},
        {"collation_name", ColumnType::NVarChar, 256, true},
        {"user_access", ColumnType::TinyInt, 0, true},
        {"user_access_desc", ColumnType::NVarChar, 120, true},
        {"is_read_only", ColumnType::Bit, 0, true},
        {"state", ColumnType::TinyInt, 0, true},
        {"state_desc", ColumnType::NVarChar, 120, true},
        {"is_in_standby", ColumnType::Bit, 0, true},
        {"recovery_model", ColumnType::TinyInt, 0, true},
        {"recovery_model_desc", ColumnType::NVarChar, 120, true},
        {"is_auto_update_stats_on", ColumnType::Bit, 0, true},
        {"is_auto_update_stats_async_on", ColumnType::Bit, 0, true},
    };
    return cols;
}

SqlValue DatabasesView::value(size_t row, size_t column) const {
    const DatabaseFacts& d = rows_[row];
    const bool started = d.state == DatabaseState::Online || d.state == DatabaseState::Emergency;
    switch (column) {
    case Name:
        return SqlValue::ofText(d.name);
    case DatabaseId:
        return SqlValue::of(d.dbid);
    case CreateDate:
        return SqlValue::ofDateTime(d.created);
    case CompatibilityLevel:
        return SqlValue::of(compatibilityLevel_);
    case CollationName: // NULL while the database is not online
        return started ? SqlValue::ofText(collation_) : SqlValue::null();
    case UserAccess:
        return SqlValue::of(d.access == DatabaseAccess::SingleUser       ? 1
                            : d.access == DatabaseAccess::RestrictedUser ? 2
                                                                         : 0);
    case UserAccessDesc:
        return SqlValue::ofText(std::string(accessKeyword(d.access)));
    case IsReadOnly:
        return SqlValue::of(d.readOnly ? 1 : 0);
    case State:
        return SqlValue::of(stateNumber(d.state));
    case StateDesc:
        return SqlValue::ofText(std::string(stateKeyword(d.state)));
    case IsInStandby:
        return SqlValue::of(d.standby ? 1 : 0);
    case RecoveryModel_:
        return SqlValue::of(d.recovery == RecoveryModel::Full         ? 1
                            : d.recovery == RecoveryModel::BulkLogged ? 2
                                                                      : 3);
    case RecoveryModelDesc:
        return SqlValue::ofText(std::string(recoveryKeyword(d.recovery)));
    case IsAutoUpdateStatsOn:
        return SqlValue::of(1);
    default:
        return SqlValue::of(d.autoUpdateStatsAsync ? 1 : 0);
    }
}

} // namespace standin
