#include "operations/ProgressMonitor.h"

#include "serveraccess/BoundedCall.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace operations {

// Shared with the monitor's thread, which may outlive the monitor.
struct ProgressMonitor::State {
    Connect connect;
    Report report;
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<int> session;
    bool stop = false;
};

ProgressMonitor::ProgressMonitor(Connect connect, Report report)
    : state_(std::make_shared<State>()) {
    state_->connect = std::move(connect);
    state_->report = std::move(report);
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

void ProgressMonitor::loop(const std::shared_ptr<State>& state) {
    std::unique_ptr<serveraccess::Connection> connection;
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
        try {
            if (!connection)
                connection = state->connect();
            reading = repair::runningRequest(*connection, session);
        } catch (const std::exception&) {
            unavailable = true; // the step alone is shown from now on
        }
        lock.lock();
        // Under the lock: once the monitor is gone, nothing more is reported.
        if (reading && !state->stop)
            state->report(*reading);
    }
    lock.unlock();
    connection.reset();
}

} // namespace operations
