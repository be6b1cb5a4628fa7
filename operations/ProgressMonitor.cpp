#include "operations/ProgressMonitor.h"

#include <chrono>

namespace operations {

ProgressMonitor::ProgressMonitor(Connect connect, Report report)
    : connect_(std::move(connect)), report_(std::move(report)) {
    thread_ = std::thread([this] { loop(); });
}

ProgressMonitor::~ProgressMonitor() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void ProgressMonitor::watch(std::optional<int> sessionId) {
    {
        std::lock_guard lock(mutex_);
        session_ = sessionId;
    }
    wake_.notify_all();
}

void ProgressMonitor::loop() {
    std::unique_ptr<serveraccess::Connection> connection;
    bool unavailable = false; // no connection, or no such view on this server
    std::unique_lock lock(mutex_);
    for (;;) {
        // Wait for something to watch, then read once a second: never faster.
        wake_.wait(lock, [this] { return stop_ || session_.has_value(); });
        if (stop_)
            return;
        if (wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; }))
            return;
        if (!session_ || unavailable)
            continue;
        const int session = *session_;
        lock.unlock();
        try {
            if (!connection)
                connection = connect_();
            if (const auto reading = repair::runningRequest(*connection, session))
                report_(*reading);
        } catch (const std::exception&) {
            unavailable = true; // the step alone is shown from now on
        }
        lock.lock();
    }
}

} // namespace operations
