#pragma once

#include "repair/RepairReport.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace serveraccess {
class Connection;
}

namespace repair {

// The repair of one database on an open connection, run on the caller's thread (a
// worker: it blocks while the server works). The statements and their order are fixed;
// what happens after a failure, a cancel or a lost link is:
//  - an error on a live link, or a cancel: the multi-user statement on the same link;
//  - a lost link or a fatal error after the single-user switch was sent: a new
//    connection with the same settings, then the multi-user statement on it, sent again
//    while the server says the old session still holds the database (it is rolled back
//    first), up to a time limit.
// Damage REPAIR_REBUILD mended is no failure.
class RepairRun {
  public:
    struct Hooks {
        // Called on the running thread as each of the run's statements starts.
        std::function<void(RepairStep)> stepStarted;
        // Opens another connection with the same settings (restore, the list of other
        // sessions); throws when it cannot.
        std::function<std::unique_ptr<serveraccess::Connection>()> connectAgain;
        // Called on the running thread just before the single-user switch is sent, with
        // what is known of the run by then: what can be read of the database at that moment
        // (its access mode decides what the run returns it to).
        std::function<std::optional<DatabaseFacts>(const RepairReport&)> beforeSingleUser;
        // Called on the running thread when the restore waits for another session to
        // leave the database.
        std::function<void()> waitingForOtherSession;
        // How long the restore waits for that session.
        std::chrono::milliseconds restoreWaitLimit{60000};
    };

    RepairRun(serveraccess::Connection& connection, QString database, Hooks hooks);

    // What is known of the run before it starts: the database, the server's version, the
    // statement that returns the database to multi-user mode.
    RepairReport planned() const;
    // Never throws: a failure of the server, the link or the tool ends in the report, and
    // the database is taken back to multi-user mode whenever the run switched it.
    RepairReport run();

    // From any thread: stops the run as soon as that can be made safe, then takes the
    // database back to multi-user mode. Refused (false) once the run's own multi-user
    // statement is on its way, since stopping then would gain nothing.
    bool cancel();
    // From any thread, a while after cancel(): when the statement that was running then
    // has still not ended (the server did not answer the cancel), its link is dropped
    // without waiting on the network, and the run goes on as after a lost link: the
    // restore over a new connection. False when there was nothing to give up, or the
    // link's socket is not known.
    bool giveUpUnansweredCancel();

  private:
    StatementRecord send(serveraccess::Connection& connection, const RepairStatement& statement,
                         StatementRecord::Purpose purpose);
    void takeBackToMultiUser(RepairReport& report, bool linkAlive);
    void listOtherSessions(RepairReport& report);

    serveraccess::Connection& connection_;
    QString database_;
    Hooks hooks_;
    int serverMajor_ = 0;
    // Guards the pair below and the connection's cancel, so a cancel either lands before
    // the run stops taking cancels or is refused; never in between.
    std::mutex cancelMutex_;
    std::atomic<bool> cancelRequested_{false};
    std::atomic<bool> cancellable_{true};
    std::mutex statementMutex_;
    bool statementRunning_ = false; // one of the run's own, on the run's connection
    std::atomic<bool> linkGivenUp_{false};
};

} // namespace repair
