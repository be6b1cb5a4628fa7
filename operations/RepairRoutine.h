#pragma once

#include "operations/ConnectTask.h"
#include "operations/ProgressMonitor.h"
#include "operations/RepairHistory.h"
#include "repair/RepairRun.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace operations {

// The repair of one database as both programs run it, on the caller's thread (a worker:
// it blocks while the server works):
//  - for Windows authentication, the login the server saw, asked on the run's connection;
//  - the run recorded in the history before anything of it is sent; when that record
//    cannot be written, nothing is sent and the report says why;
//  - the tables and the server's progress of the checks read over a second connection;
//  - the run itself with its restore (repair::RepairRun), and its closing record;
//  - a cancel that a server no longer answering cannot hold up for long: past
//    CancelAnswerBound the link is dropped and the restore goes over a new connection.
// It never throws: whatever goes wrong ends in the report.
class RepairRoutine {
  public:
    // Each called on a thread of the routine's, never the caller's event loop.
    struct Observer {
        std::function<void(repair::RepairStep)> stepStarted;
        std::function<void(const ProgressMonitor::Reading&)> progress;
        std::function<void()> waitingForOtherSession;
    };
    struct Settings {
        Reconnect connectAgain;
        RepairHistory history;
        RepairHistory::Context context;
        std::chrono::milliseconds restoreWaitLimit{60000};
        // Where the progress monitor's connection is kept between runs; none: closed.
        std::shared_ptr<SpareConnection> spare;
    };
    // How long a cancelled statement may go on without the server's answer before its
    // connection is given up.
    static constexpr std::chrono::seconds CancelAnswerBound{10};

    // The connection stays the caller's and must not be used until run() returned.
    RepairRoutine(serveraccess::Connection& connection, QString database, Settings settings,
                  Observer observer = {});
    ~RepairRoutine();
    RepairRoutine(const RepairRoutine&) = delete;
    RepairRoutine& operator=(const RepairRoutine&) = delete;

    repair::RepairReport run();
    // From any thread: false when the run can no longer stop (its last statement is on its
    // way, or it has ended).
    bool cancel();
    // The run's id in the history.
    const QString& runId() const { return runId_; }
    // Who the records name (the Windows login as the server saw it, once known).
    RepairHistory::Context context() const;

  private:
    void watchCancel();

    serveraccess::Connection& connection_;
    QString database_;
    Settings settings_;
    Observer observer_;
    QString runId_;
    std::unique_ptr<ProgressMonitor> monitor_;
    std::unique_ptr<repair::RepairRun> run_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    bool withTables_ = true; // the table list is read (servers from 2005 on)
    std::thread cancelWatch_;
};

} // namespace operations
