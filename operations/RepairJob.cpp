#include "operations/RepairJob.h"

#include "repair/ServerLogin.h"

#include <QPointer>
#include <QTimer>

namespace operations {

RepairJob::RepairJob(serveraccess::Connection& connection, const QString& database,
                     ProgressMonitor::Connect connectAgain, RepairHistory history,
                     RepairHistory::Context context, QObject* parent,
                     std::chrono::milliseconds restoreWaitLimit)
    : Task(parent), connection_(connection), history_(std::move(history)),
      context_(std::move(context)), runId_(RepairHistory::newRunId()) {
    QPointer<RepairJob> self(this);
    monitor_ =
        std::make_unique<ProgressMonitor>(connectAgain, [self](const ProgressMonitor::Reading& r) {
            QMetaObject::invokeMethod(
                self,
                [self, r] {
                    if (!self || !self->running())
                        return;
                    emit self->progress(r.percent, r.command, r.msLeft);
                    if (!r.table.isEmpty())
                        emit self->checkingTable(r.table, r.tableNumber, r.tableCount);
                },
                Qt::QueuedConnection);
        });
    repair::RepairRun::Hooks hooks;
    hooks.connectAgain = connectAgain;
    // On the worker thread: the session id is read there, where the connection is used.
    hooks.stepStarted = [this, self](repair::RepairStep step) {
        const bool checking =
            step == repair::RepairStep::CheckDatabase || step == repair::RepairStep::CheckTables;
        monitor_->watch(checking ? connection_.sessionId() : std::nullopt);
        QMetaObject::invokeMethod(
            self,
            [self, step] {
                if (self)
                    emit self->stepStarted(step);
            },
            Qt::QueuedConnection);
    };
    hooks.beforeSingleUser = [this, database](const repair::RepairReport& soFar) {
        // The last moment another session can read the database's list of tables.
        const auto version = connection_.serverVersion();
        if (!version || version->major >= 9)
            monitor_->readTables(database);
        QString why;
        if (!history_.appendStarted(runId_, soFar, context_, &why))
            startRecordError_ = why;
    };
    hooks.waitingForOtherSession = [self] {
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (self)
                    emit self->waitingForOtherSession();
            },
            Qt::QueuedConnection);
    };
    hooks.restoreWaitLimit = restoreWaitLimit;
    run_ = std::make_unique<repair::RepairRun>(connection, database, std::move(hooks));
}

RepairJob::~RepairJob() {
    // The owner waits for the run before it lets the job go; the monitor stops here.
    if (!report_)
        abandon();
}

void RepairJob::start() {
    started_ = true;
    auto result = std::make_shared<repair::RepairReport>();
    repair::RepairRun* repairRun = run_.get();
    run(
        [this, repairRun, result] {
            // Windows authentication: the record names the account the server saw (the one
            // Kerberos proved), not this machine's user. Asked on the run's own connection.
            if (context_.authentication == QStringLiteral("windows")) {
                try {
                    context_.login = repair::serverLogin(connection_);
                } catch (const std::exception&) {
                    context_.login.clear(); // unknown: the run itself will say why
                }
            }
            *result = repairRun->run();
        },
        [this, result] {
            monitor_->watch(std::nullopt);
            QString why;
            if (!history_.append(*result, context_, &why, runId_))
                result->historyError = why;
            else if (!startRecordError_.isEmpty())
                result->historyError = startRecordError_;
            report_ = std::move(*result);
        });
}

bool RepairJob::cancel() {
    if (!run_->cancel())
        return false;
    // A server that stopped answering never acknowledges the cancel: past the bound the
    // link is dropped, which ends the wait on it without waiting on the network.
    QTimer::singleShot(CancelAnswerBound, this, [this] {
        if (running())
            run_->giveUpUnansweredCancel();
    });
    return true;
}

} // namespace operations
