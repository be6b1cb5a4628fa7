#pragma once

#include "operations/ProgressMonitor.h"
#include "operations/RepairHistory.h"
#include "repair/CheckStatement.h"

#include <mutex>

namespace operations {

// What a check without repair found.
enum class CheckVerdict { Healthy, Damaged, Failed, Cancelled };

// DBCC CHECKDB without repair on one database, leaving its access mode alone, as the command
// line runs it on a worker thread; recorded in the history as a run of kind "check". Never
// throws.
class CheckRoutine {
  public:
    // The connection stays the caller's; monitor, when given, reads the check's progress.
    CheckRoutine(serveraccess::Connection& connection, QString database,
                 repair::CheckOptions options, RepairHistory history,
                 RepairHistory::Context context, ProgressMonitor* monitor = nullptr);

    // The report holds the one statement; historyError says when it was not recorded.
    repair::RepairReport run(CheckVerdict* verdict);
    // From any thread: the check stops as soon as the server answers the cancel.
    void cancel();

    static QString outcomeName(CheckVerdict verdict);

  private:
    serveraccess::Connection& connection_;
    QString database_;
    repair::CheckOptions options_;
    RepairHistory history_;
    RepairHistory::Context context_;
    ProgressMonitor* monitor_;
};

} // namespace operations
