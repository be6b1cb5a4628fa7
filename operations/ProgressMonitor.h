#pragma once

#include "operations/SpareConnection.h"
#include "repair/DatabaseFacts.h"
#include "repair/RunningRequest.h"
#include "serveraccess/Connection.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace operations {

// Reads how far a running DBCC check has come, once a second, over a connection of its
// own, so the repair connection sends nothing extra; during the per-table checks also which
// table is being checked, and how many of how many. When the server's view of running
// requests is missing or the connection fails, it simply reports nothing.
class ProgressMonitor {
  public:
    using Reading = repair::RequestProgress;
    using Connect = std::function<std::unique_ptr<serveraccess::Connection>()>;
    using Report = std::function<void(const Reading&)>; // called on the monitor's thread

    // With a spare, its kept connection is used first (a new login replaces it when the
    // server has let it go meanwhile), and the monitor's connection is kept there after a
    // run without failures.
    ProgressMonitor(Connect connect, Report report,
                    std::shared_ptr<SpareConnection> spare = nullptr);
    // Stops without waiting: a reading still on its way to a server that does not answer
    // ends unseen on the monitor's thread, which then lets its connection go.
    ~ProgressMonitor();

    // Watch this session from now on (nothing: stop watching until told again).
    void watch(std::optional<int> sessionId);
    // Starts at once, on a thread of its own, what readTables (when withTables) and readFacts
    // will give: the connection is made and the reads sent while the repair connection's
    // first statements run, and those calls then only wait for the answers.
    void readAhead(const QString& database, bool withTables);
    // On the caller's thread, before the database goes single-user (after that no other
    // session can read its catalogue): the tables the per-table step will check, so that
    // readings during it say which one and how many. Any failure leaves the count unknown.
    void readTables(const QString& database);
    // On the caller's thread, over the same connection: what can be read of the database
    // now (its access mode among it); nothing when the connection cannot be made.
    std::optional<repair::DatabaseFacts> readFacts(const QString& database);

  private:
    struct State;
    static void loop(const std::shared_ptr<State>& state);
    // The table the reading's batch checks, its place and the number of tables.
    static void describeTable(State& state, Reading& reading);
    // Under linkMutex: `read` over the monitor's connection, made (or taken from the spare)
    // at first use.
    template <class Read> static auto overLink(State& state, Read read);
    // Both under linkMutex.
    static void readTablesLocked(State& state, const QString& database);
    static std::optional<repair::DatabaseFacts> readFactsLocked(State& state,
                                                                const QString& database);

    std::shared_ptr<State> state_;
};

} // namespace operations
