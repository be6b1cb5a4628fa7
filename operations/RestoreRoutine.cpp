#include "operations/RestoreRoutine.h"

#include "repair/SendStatement.h"
#include "repair/UserAccess.h"
#include "serveraccess/Connection.h"
#include "serveraccess/Reasons.h"

#include <exception>

namespace operations {

RestoreResult restoreMultiUser(serveraccess::Connection& connection, const QString& database,
                               std::chrono::milliseconds waitLimit,
                               const std::function<void()>& waiting) {
    using Outcome = RestoreResult::Outcome;
    RestoreResult result;
    const int major = connection.serverVersion() ? connection.serverVersion()->major : 0;
    result.query = repair::userAccessQuery(database, major);
    repair::StatementRecord asked;
    asked.step = repair::RepairStep::UseMaster;
    asked.sql = result.query;
    asked.started = QDateTime::currentDateTimeUtc();
    std::optional<bool> single;
    try {
        single = repair::isSingleUser(connection, database, major);
    } catch (const std::exception& e) {
        asked.result = repair::StatementRecord::Result::Failed;
        asked.error = serveraccess::OdbcDiagnostic{QString(), 0, QString::fromUtf8(e.what())};
        result.statements.push_back(asked);
        result.failure = asked.error->text;
        return result;
    }
    result.statements.push_back(asked);
    if (!single) {
        result.outcome = Outcome::NoSuchDatabase;
        return result;
    }
    if (!*single) {
        result.outcome = Outcome::MultiUserAlready;
        return result;
    }
    result.statement = repair::multiUserStatement(database, major);
    repair::StatementRecord r = repair::sendWhileHeld(
        connection, repair::RepairStep::MultiUser, result.statement,
        repair::StatementRecord::Purpose::Restore, waitLimit, waiting, result.tries);
    result.statements.push_back(r);
    if (r.result != repair::StatementRecord::Result::Ok) {
        result.outcome = Outcome::RestoreFailed;
        result.failure = r.error ? r.error->text : serveraccess::reasons::StatementFailed;
        return result;
    }
    result.outcome = Outcome::Restored;
    return result;
}

} // namespace operations
