#include "operations/CheckRoutine.h"

#include "repair/DbccOutcome.h"
#include "repair/SendStatement.h"
#include "serveraccess/Connection.h"

namespace operations {

CheckRoutine::CheckRoutine(serveraccess::Connection& connection, QString database,
                           repair::CheckOptions options, RepairHistory history,
                           RepairHistory::Context context, ProgressMonitor* monitor)
    : connection_(connection), database_(std::move(database)), options_(options),
      history_(std::move(history)), context_(std::move(context)), monitor_(monitor) {}

QString CheckRoutine::outcomeName(CheckVerdict verdict) {
    switch (verdict) {
    case CheckVerdict::Healthy:
        return QStringLiteral("healthy");
    case CheckVerdict::Damaged:
        return QStringLiteral("damaged");
    case CheckVerdict::Cancelled:
        return QStringLiteral("cancelled");
    case CheckVerdict::Failed:
        break;
    }
    return QStringLiteral("failed");
}

void CheckRoutine::cancel() {
    connection_.cancel();
}

repair::RepairReport CheckRoutine::run(CheckVerdict* verdict) {
    repair::RepairReport report;
    report.started = QDateTime::currentDateTimeUtc();
    report.database = database_;
    // A cancel meant for an earlier check on this connection is not this one's.
    connection_.resetCancel();
    try {
        // The progress reader needs this session's id, which the server's answer to a USE
        // brings; USE touches no access mode.
        if (!connection_.sessionId())
            connection_.run(QStringLiteral("USE master"));
    } catch (const std::exception&) {
        // The check below says what is wrong with the link.
    }
    report.serverVersion = connection_.serverVersion();
    const auto& version = report.serverVersion;
    const QString sql = repair::checkStatement(database_, options_, version ? version->major : 0,
                                               version ? version->build : 0);
    if (monitor_)
        monitor_->watch(connection_.sessionId());
    report.statements.push_back(
        repair::sendStatement(connection_, repair::RepairStep::CheckDatabase, sql));
    if (monitor_)
        monitor_->watch(std::nullopt);
    connection_.resetCancel();
    report.ended = QDateTime::currentDateTimeUtc();

    using R = repair::StatementRecord::Result;
    repair::StatementRecord& s = report.statements.back();
    s.dbcc = repair::readDbccOutcome(s.messages, true);
    CheckVerdict v = CheckVerdict::Healthy;
    if (s.result == R::Cancelled)
        v = CheckVerdict::Cancelled;
    else if (s.dbcc->found > 0)
        v = CheckVerdict::Damaged;
    else if (s.result != R::Ok)
        v = CheckVerdict::Failed;
    if (v == CheckVerdict::Damaged)
        s.result = R::Failed;
    report.outcome = v == CheckVerdict::Healthy     ? repair::RepairOutcome::Repaired
                     : v == CheckVerdict::Cancelled ? repair::RepairOutcome::Cancelled
                                                    : repair::RepairOutcome::Failed;
    if (v != CheckVerdict::Healthy)
        report.failedAt = 0;
    QString why;
    if (!history_.appendCheck(report, context_, outcomeName(v), &why))
        report.historyError = why;
    if (verdict)
        *verdict = v;
    return report;
}

} // namespace operations
