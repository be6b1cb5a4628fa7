#include "operations/StateCheckTask.h"

#include "repair/RepairRun.h"
#include "repair/RepairStatements.h"
#include "repair/UserAccess.h"
#include "serveraccess/Connection.h"

#include <QElapsedTimer>
#include <exception>
#include <thread>

namespace operations {

namespace {

constexpr std::chrono::milliseconds RetryPause{500};

repair::StatementRecord send(serveraccess::Connection& connection, const QString& sql) {
    repair::StatementRecord r;
    r.sql = sql;
    serveraccess::StatementResult sent = connection.run(sql);
    r.messages = std::move(sent.messages);
    r.error = sent.error;
    r.result = sent.linkLost ? repair::StatementRecord::Result::LinkLost
               : sent.error  ? repair::StatementRecord::Result::Failed
                             : repair::StatementRecord::Result::Ok;
    return r;
}

} // namespace

StateCheckTask::StateCheckTask(serveraccess::ConnectRequest request, RepairHistory::Unfinished run,
                               RepairHistory history, QObject* parent,
                               std::chrono::milliseconds restoreWaitLimit)
    : Task(parent), request_(std::move(request)), run_(std::move(run)),
      history_(std::move(history)), limit_(restoreWaitLimit) {}

void StateCheckTask::start() {
    run([result = result_, request = request_, run = run_, history = history_, limit = limit_] {
        using Outcome = StateCheckResult::Outcome;
        serveraccess::Connection connection;
        auto failed = [&](Outcome outcome, const QString& why) {
            result->outcome = outcome;
            result->failure = why;
            QString notWritten;
            if (!history.appendCheckFailed(run.runId, why, &notWritten))
                result->historyError = notWritten;
        };
        QString failure;
        if (!serveraccess::reopenConnection(connection, request, &failure)) {
            failed(Outcome::ConnectFailed, failure);
            return;
        }
        const int major = connection.serverVersion() ? connection.serverVersion()->major : 0;
        result->query = repair::userAccessQuery(run.database, major);
        std::optional<bool> single;
        try {
            single = repair::isSingleUser(connection, run.database, major);
        } catch (const std::exception& e) {
            failed(Outcome::CheckFailed, QString::fromUtf8(e.what()));
            return;
        }
        QString how;
        if (!single) {
            result->outcome = Outcome::NoSuchDatabase;
            how = QStringLiteral("noSuchDatabase");
        } else if (!*single) {
            result->outcome = Outcome::MultiUserAlready;
            how = QStringLiteral("multiUser");
        } else {
            result->statement = repair::multiUserStatement(run.database, major);
            QElapsedTimer waited;
            waited.start();
            repair::StatementRecord r = send(connection, result->statement);
            result->tries = 1;
            while (repair::RepairRun::heldByOtherSession(r) &&
                   waited.elapsed() + RetryPause.count() <= limit.count()) {
                std::this_thread::sleep_for(RetryPause);
                r = send(connection, result->statement);
                ++result->tries;
            }
            if (r.result != repair::StatementRecord::Result::Ok) {
                failed(Outcome::RestoreFailed,
                       r.error ? r.error->text : QStringLiteral("The statement failed."));
                return;
            }
            result->outcome = Outcome::Restored;
            how = QStringLiteral("restored");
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
