#include "operations/RepairJob.h"

#include <QPointer>

namespace operations {

RepairJob::RepairJob(serveraccess::Connection& connection, const QString& database,
                     ProgressMonitor::Connect connectAgain, RepairHistory history,
                     RepairHistory::Context context, QObject* parent,
                     std::chrono::milliseconds restoreWaitLimit,
                     std::shared_ptr<SpareConnection> spare)
    : Task(parent) {
    QPointer<RepairJob> self(this);
    // Everything the routine reports is handed to this object's thread.
    auto post = [self](auto&& emitIt) {
        QMetaObject::invokeMethod(
            self,
            [self, emitIt] {
                if (self && self->running())
                    emitIt(*self);
            },
            Qt::QueuedConnection);
    };
    RepairRoutine::Observer observer;
    observer.stepStarted = [post](repair::RepairStep step) {
        post([step](RepairJob& job) { emit job.stepStarted(step); });
    };
    observer.progress = [post](const ProgressMonitor::Reading& r) {
        post([r](RepairJob& job) {
            emit job.progress(r.percent, r.command, r.msLeft);
            if (!r.table.isEmpty())
                emit job.checkingTable(r.table, r.tableNumber, r.tableCount);
        });
    };
    observer.waitingForOtherSession = [post] {
        post([](RepairJob& job) { emit job.waitingForOtherSession(); });
    };
    routine_ = std::make_shared<RepairRoutine>(
        connection, database,
        RepairRoutine::Settings{std::move(connectAgain), std::move(history), std::move(context),
                                restoreWaitLimit, std::move(spare)},
        std::move(observer));
}

RepairJob::~RepairJob() {
    // The owner waits for the run before it lets the job go.
    if (!report_)
        abandon();
}

void RepairJob::start() {
    started_ = true;
    auto result = std::make_shared<repair::RepairReport>();
    run([routine = routine_, result] { *result = routine->run(); },
        [this, result] { report_ = std::move(*result); });
}

bool RepairJob::cancel() {
    return routine_->cancel();
}

} // namespace operations
