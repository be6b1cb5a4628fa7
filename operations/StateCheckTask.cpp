#include "operations/StateCheckTask.h"

#include "operations/RestoreRoutine.h"
#include "serveraccess/Connection.h"

#include <optional>

namespace operations {

StateCheckTask::StateCheckTask(serveraccess::ConnectRequest request, RepairHistory::Unfinished run,
                               RepairHistory history, QObject* parent,
                               std::chrono::milliseconds restoreWaitLimit)
    : Task(parent), request_(std::move(request)), run_(std::move(run)),
      history_(std::move(history)), limit_(restoreWaitLimit) {}

void StateCheckTask::start() {
    run([result = result_, request = request_, run = run_, history = history_, limit = limit_] {
        using Outcome = StateCheckResult::Outcome;
        auto failed = [&](Outcome outcome, const QString& why) {
            result->outcome = outcome;
            result->failure = why;
            QString notWritten;
            if (!history.appendCheckFailed(run.runId, why, &notWritten))
                result->historyError = notWritten;
        };
        std::optional<serveraccess::Connection> connection;
        QString failure;
        try {
            connection.emplace();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!connection || !serveraccess::reopenConnection(*connection, request, &failure)) {
            failed(Outcome::ConnectFailed, failure);
            return;
        }
        const RestoreResult restore = restoreMultiUser(*connection, run.database, limit);
        result->query = restore.query;
        result->statement = restore.statement;
        result->tries = restore.tries;
        QString how;
        switch (restore.outcome) {
        case RestoreResult::Outcome::CheckFailed:
            failed(Outcome::CheckFailed, restore.failure);
            return;
        case RestoreResult::Outcome::RestoreFailed:
            failed(Outcome::RestoreFailed, restore.failure);
            return;
        case RestoreResult::Outcome::NoSuchDatabase:
            result->outcome = Outcome::NoSuchDatabase;
            how = QStringLiteral("noSuchDatabase");
            break;
        case RestoreResult::Outcome::MultiUserAlready:
            result->outcome = Outcome::MultiUserAlready;
            how = QStringLiteral("multiUser");
            break;
        case RestoreResult::Outcome::Restored:
            result->outcome = Outcome::Restored;
            how = QStringLiteral("restored");
            break;
        }
        QString why;
        if (!history.appendDealtWith(run.runId, how, &why))
            result->historyError = why;
    });
}

UnfinishedRunsTask::UnfinishedRunsTask(RepairHistory history, QObject* parent)
    : Task(parent), history_(std::move(history)) {}

void UnfinishedRunsTask::start() {
    run([result = result_, history = history_] { *result = history.unfinished(); });
}

} // namespace operations
