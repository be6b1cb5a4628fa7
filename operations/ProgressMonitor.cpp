#include "operations/ProgressMonitor.h"

#include "repair/CheckedTables.h"
#include "serveraccess/BoundedCall.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace operations {

// Shared with the monitor's thread, which may outlive the monitor.
struct ProgressMonitor::State {
    Connect connect;
    Report report;
    std::shared_ptr<SpareConnection> spare;
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<int> session;
    bool stop = false;
    // The connection and what was read over it; whoever uses them holds linkMutex.
    std::mutex linkMutex;
    std::unique_ptr<serveraccess::Connection> connection;
    bool reused = false; // the connection came from the spare
    bool failed = false; // something read over it failed: it is not kept
    QStringList tables;  // as the per-table procedure names them, in object-id order
    QString lastHandle;  // the batch last looked up, and the table it named
    std::optional<QString> lastTable;
    // What readAhead read, for the database it was asked for.
    std::optional<QString> readAheadFor;
    bool tablesReadAhead = false;
    std::optional<std::optional<repair::DatabaseFacts>> factsReadAhead;
    // Until readAhead's thread holds linkMutex, the callers wait here.
    std::condition_variable linkTaken;
    bool readAheadPending = false;
};

ProgressMonitor::ProgressMonitor(Connect connect, Report report,
                                 std::shared_ptr<SpareConnection> spare)
    : state_(std::make_shared<State>()) {
    state_->connect = std::move(connect);
    state_->report = std::move(report);
    state_->spare = std::move(spare);
    serveraccess::runDetached([state = state_] { loop(state); });
}

ProgressMonitor::~ProgressMonitor() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
}

void ProgressMonitor::watch(std::optional<int> sessionId) {
    {
        std::lock_guard lock(state_->mutex);
        state_->session = sessionId;
    }
    state_->wake.notify_all();
}

void ProgressMonitor::readAhead(const QString& database, bool withTables) {
    {
        std::lock_guard lock(state_->mutex);
        state_->readAheadPending = true;
    }
    serveraccess::runDetached([state = state_, database, withTables] {
        std::unique_lock link(state->linkMutex);
        {
            std::lock_guard lock(state->mutex);
            state->readAheadPending = false;
        }
        state->linkTaken.notify_all();
        state->readAheadFor = database;
        if (withTables) {
            readTablesLocked(*state, database);
            state->tablesReadAhead = true;
        }
        state->factsReadAhead = readFactsLocked(*state, database);
    });
}

namespace {

// Waits until a readAhead started has taken the link, so that its answers are the ones used.
void awaitReadAhead(std::mutex& mutex, std::condition_variable& taken, const bool& pending) {
    std::unique_lock lock(mutex);
    taken.wait(lock, [&] { return !pending; });
}

} // namespace

void ProgressMonitor::readTables(const QString& database) {
    awaitReadAhead(state_->mutex, state_->linkTaken, state_->readAheadPending);
    std::lock_guard link(state_->linkMutex);
    if (state_->tablesReadAhead && state_->readAheadFor == database)
        return;
    readTablesLocked(*state_, database);
}

template <class Read> auto ProgressMonitor::overLink(State& state, Read read) {
    if (!state.connection) {
        if (state.spare)
            state.connection = state.spare->take();
        state.reused = state.connection != nullptr;
        if (!state.connection)
            state.connection = state.connect();
    }
    try {
        return read(*state.connection);
    } catch (const serveraccess::DbError& e) {
        // A kept connection the server let go of since (restarted, the session killed)
        // gives way to a new login, once; any other failure is the caller's.
        if (!state.reused || !e.linkLost())
            throw;
    }
    state.reused = false;
    state.connection = state.connect();
    return read(*state.connection);
}

void ProgressMonitor::readTablesLocked(State& state, const QString& database) {
    try {
        state.tables = overLink(state, [&](serveraccess::Connection& c) {
            // A catalogue locked by another session's open change would hold this read, and
            // the run behind it, for as long: past the limit the read fails and the run
            // goes on.
            c.execute(QStringLiteral("SET LOCK_TIMEOUT 5000"));
            return repair::userTables(c, database);
        });
    } catch (const std::exception&) {
        state.failed = true;
        state.tables.clear(); // the table's name is still shown, without the count
    }
}

std::optional<repair::DatabaseFacts> ProgressMonitor::readFacts(const QString& database) {
    awaitReadAhead(state_->mutex, state_->linkTaken, state_->readAheadPending);
    std::lock_guard link(state_->linkMutex);
    if (state_->factsReadAhead && state_->readAheadFor == database) {
        std::optional<repair::DatabaseFacts> facts = std::move(*state_->factsReadAhead);
        state_->factsReadAhead.reset();
        return facts;
    }
    return readFactsLocked(*state_, database);
}

std::optional<repair::DatabaseFacts> ProgressMonitor::readFactsLocked(State& state,
                                                                      const QString& database) {
    try {
        return overLink(state, [&](serveraccess::Connection& c) {
            return std::optional<repair::DatabaseFacts>(repair::readDatabaseFacts(c, database));
        });
    } catch (const std::exception&) {
        state.failed = true;
        return std::nullopt; // the run goes on as before; the details say what is unknown
    }
}

void ProgressMonitor::describeTable(State& state, Reading& reading) {
    if (reading.sqlHandle.isEmpty())
        return;
    if (reading.sqlHandle != state.lastHandle) {
        state.lastHandle = reading.sqlHandle;
        state.lastTable.reset();
        try {
            if (const auto text = repair::batchText(*state.connection, reading.sqlHandle))
                state.lastTable = repair::checkedTable(*text);
        } catch (const std::exception&) {
            // Only the name is missing; the reading itself stands.
        }
    }
    if (!state.lastTable)
        return;
    reading.table = *state.lastTable;
    qsizetype at = state.tables.indexOf(reading.table);
    if (at < 0) {
        // A quote in a name may come doubled, as inside a literal.
        QString single = reading.table;
        single.replace(QLatin1String("''"), QLatin1String("'"));
        at = state.tables.indexOf(single);
        if (at >= 0)
            reading.table = single;
    }
    if (at >= 0) {
        reading.tableNumber = int(at) + 1;
        reading.tableCount = int(state.tables.size());
    }
}

void ProgressMonitor::loop(const std::shared_ptr<State>& state) {
    bool unavailable = false; // no connection, or no such view on this server
    std::unique_lock lock(state->mutex);
    for (;;) {
        // Wait for something to watch, then read once a second: never faster.
        state->wake.wait(lock, [&] { return state->stop || state->session.has_value(); });
        if (state->stop)
            break;
        if (state->wake.wait_for(lock, std::chrono::seconds(1), [&] { return state->stop; }))
            break;
        if (!state->session || unavailable)
            continue;
        const int session = *state->session;
        lock.unlock();
        std::optional<Reading> reading;
        {
            std::lock_guard link(state->linkMutex);
            try {
                reading = overLink(*state, [&](serveraccess::Connection& c) {
                    return repair::runningRequest(c, session);
                });
                if (reading)
                    describeTable(*state, *reading);
            } catch (const std::exception&) {
                state->failed = true;
                unavailable = true; // the step alone is shown from now on
            }
        }
        lock.lock();
        // Under the lock: once the monitor is gone, nothing more is reported.
        if (reading && !state->stop)
            state->report(*reading);
    }
    lock.unlock();
    std::lock_guard link(state->linkMutex);
    if (state->spare && state->connection && state->connection->connected() && !state->failed)
        state->spare->keep(std::move(state->connection));
    state->connection.reset();
}

} // namespace operations
