#pragma once

#include "operations/RepairHistory.h"
#include "operations/Task.h"
#include "serveraccess/ConnectionSetup.h"

#include <chrono>
#include <memory>
#include <optional>

namespace operations {

// What the check of a run left unfinished came to.
struct StateCheckResult {
    enum class Outcome {
        ConnectFailed, // failure says why
        CheckFailed,   // the state could not be read; failure says why
        NoSuchDatabase,
        MultiUserAlready, // nothing sent
        Restored,         // it was single-user; the multi-user statement went through
        RestoreFailed     // it was single-user and stays so; failure says why
    } outcome = Outcome::ConnectFailed;
    QString failure;
    QString query;        // the state query as sent
    QString statement;    // the multi-user statement, when one was sent
    int tries = 0;        // of that statement (again while another session held it)
    QString historyError; // why the outcome could not be recorded, if it could not
};

// Connects with the run's server and authentication, reads whether its database is
// single-user and, only when it is, sends the server version's multi-user statement
// (again while another session still holds the database, up to the limit). A database
// found multi-user or brought back is recorded in the history as dealt with; a failure
// leaves the run to be asked about again.
class StateCheckTask : public Task {
  public:
    StateCheckTask(serveraccess::ConnectRequest request, RepairHistory::Unfinished run,
                   RepairHistory history, QObject* parent = nullptr,
                   std::chrono::milliseconds restoreWaitLimit = std::chrono::seconds(60));

    void start() override;
    StateCheckResult result() const { return *result_; }

  private:
    serveraccess::ConnectRequest request_;
    RepairHistory::Unfinished run_;
    RepairHistory history_;
    std::chrono::milliseconds limit_;
    std::shared_ptr<StateCheckResult> result_ = std::make_shared<StateCheckResult>();
};

// Reads the runs that may have left a database single-user off the GUI thread.
class UnfinishedRunsTask : public Task {
  public:
    explicit UnfinishedRunsTask(RepairHistory history, QObject* parent = nullptr);

    void start() override;
    std::vector<RepairHistory::Unfinished> result() const { return *result_; }

  private:
    RepairHistory history_;
    std::shared_ptr<std::vector<RepairHistory::Unfinished>> result_ =
        std::make_shared<std::vector<RepairHistory::Unfinished>>();
};

} // namespace operations
