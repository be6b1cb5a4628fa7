#pragma once

#include "operations/ProgressMonitor.h"
#include "operations/RepairHistory.h"
#include "operations/Task.h"
#include "repair/RepairRun.h"

#include <chrono>
#include <memory>
#include <optional>

namespace operations {

// A repair run on a worker thread, with the server's progress of the checks read
// alongside. Everything it reports arrives on the thread that made it. The run is
// recorded in the repair history twice, linked by its run id: before the single-user
// switch (so a run cut off is known at the next start) and when it ends, before
// finished(); a record that cannot be written is named in the report.
class RepairJob : public Task {
    Q_OBJECT
  public:
    // The connection stays the caller's and must not be used until finished(). For Windows
    // authentication the context's login is the one the server names on that connection.
    RepairJob(serveraccess::Connection& connection, const QString& database,
              ProgressMonitor::Connect connectAgain, RepairHistory history,
              RepairHistory::Context context, QObject* parent = nullptr,
              std::chrono::milliseconds restoreWaitLimit = std::chrono::seconds(60));
    ~RepairJob() override;

    void start() override;
    // How long a cancelled statement may go on without the server's answer before its
    // connection is given up and the run goes on to the restore over a new one.
    static constexpr std::chrono::seconds CancelAnswerBound{10};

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
    serveraccess::Connection& connection_;
    RepairHistory history_;
    RepairHistory::Context context_;
    QString runId_;
    QString startRecordError_; // written on the worker thread, read after it ended
    std::unique_ptr<repair::RepairRun> run_;
    std::unique_ptr<ProgressMonitor> monitor_;
    std::optional<repair::RepairReport> report_;
    bool started_ = false;
};

} // namespace operations
