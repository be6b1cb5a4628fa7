#pragma once

#include "operations/RepairRoutine.h"
#include "operations/Task.h"

#include <chrono>
#include <memory>
#include <optional>

namespace operations {

// The window's repair: the one repair routine (RepairRoutine) on a worker thread, with
// everything it reports arriving on the thread that made the job.
class RepairJob : public Task {
    Q_OBJECT
  public:
    // How long the restore waits out other sessions and a rollback before it gives up.
    static constexpr std::chrono::seconds RestoreWaitLimit{60};

    // The connection stays the caller's and must not be used until finished(). For Windows
    // authentication the context's login is the one the server names on that connection.
    RepairJob(serveraccess::Connection& connection, const QString& database,
              ProgressMonitor::Connect connectAgain, RepairHistory history,
              RepairHistory::Context context, QObject* parent = nullptr,
              std::chrono::milliseconds restoreWaitLimit = RestoreWaitLimit,
              std::shared_ptr<SpareConnection> spare = nullptr);
    ~RepairJob() override;

    void start() override;
    static constexpr std::chrono::seconds CancelAnswerBound = RepairRoutine::CancelAnswerBound;

    // Asks the run to stop; false when it can no longer stop (its last statement is on
    // its way).
    bool cancel();
    bool running() const { return started_ && !report_; }
    const std::optional<repair::RepairReport>& report() const { return report_; }

  signals:
    void stepStarted(repair::RepairStep step);
    // The server's percentage, its phase and its estimate of the time left (ms, 0: none).
    void progress(double percent, const QString& command, qint64 msLeft);
    // During the per-table checks: the table being checked ("[dbo].[T]"), its place among
    // the tables in the order they are checked and their number (both 0 when unknown).
    void checkingTable(const QString& table, int number, int count);
    // The restore waits for another session (the lost one, being rolled back) to leave.
    void waitingForOtherSession();

  private:
    // Shared with the worker, which may outlive an abandoned job.
    std::shared_ptr<RepairRoutine> routine_;
    std::optional<repair::RepairReport> report_;
    bool started_ = false;
};

} // namespace operations
